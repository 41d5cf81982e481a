/*
 * Shows a form as one top-level window and keeps its toolkit components and native controls in
 * step. FormFrame owns the window, the font and the records of child windows and painted shapes;
 * the component classes push their changes into it, and a user's click comes back through
 * WM_COMMAND to the component. Places are stored as scaled design bounds and worked out anew for
 * the current client size, never from the last place. Components refer to the frame, so they must
 * be destroyed before it. All controls have to exist before the first Show, which fixes the tab
 * order.
 */
#include "platform/toolkit/win32/Win32FormWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/toolkit/controls/Button.h"
#include "platform/toolkit/controls/CheckBox.h"
#include "platform/toolkit/controls/Edit.h"
#include "platform/toolkit/controls/Label.h"
#include "platform/toolkit/controls/Memo.h"
#include "platform/toolkit/controls/Shape.h"
#include "platform/toolkit/forms/Timer.h"
#include "platform/toolkit/win32/CodePageText.h"

// GCC 12 warns about every member that a designated initializer leaves to its
// default, which the controls' FormFrame::Child rows below do on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace halvern::platform {

namespace {

// The resolution at which design pixels and screen pixels are the same size.
constexpr int kDesignDpi = 96;
constexpr int kFontPixels = 11;

COLORREF ToColorRef(TColor color) {
  return RGB(color.red, color.green, color.blue);
}

// Left and width are rounded separately, so a right edge can be a pixel off the scaled one. At 120
// dpi, left 66 becomes 83 and width 30 becomes 38, which ends at 121, while 96 scales to 120.
Bounds Scaled(const Bounds& bounds) {
  return {ScaledToScreen(bounds.left), ScaledToScreen(bounds.top), ScaledToScreen(bounds.width),
          ScaledToScreen(bounds.height)};
}

Size ClientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

void MoveTo(HWND window, const Bounds& bounds) {
  MoveWindow(window, bounds.left, bounds.top, bounds.width, bounds.height, TRUE);
}

// "Tahoma" (Windows substitutes its closest face where it is missing).
HFONT CreateWindowFont() {
  // A negative height sets the size of the characters themselves, not of the line cell with its
  // leading. At 144 dpi 11 becomes 16.5, rounded to -17.
  return CreateFontW(-ScaledToScreen(kFontPixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// The program's icon (resource 1, win32/Program.rc) at the system's size for
// `width` and `height`; the standard application icon for a program without one.
HICON ProgramIcon(int width, int height) {
  // `width` and `height` are indices for GetSystemMetrics, such as SM_CXICON, and not pixels.
  // LR_SHARED leaves the icon with the system, so it must not be destroyed here.
  auto* icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                             IMAGE_ICON, GetSystemMetrics(width),
                                             GetSystemMetrics(height), LR_SHARED));
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

void RegisterFormClass(WNDPROC procedure) {
  // The static's initializer runs once per process, so the procedure of the first call is the one
  // registered. If it throws, the static stays uninitialized and the next call tries again.
  static const bool registered = [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // The whole window is repainted when its width or height changes, which anchored shapes need
    // since they move with the edges.
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
    window_class.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
    window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    window_class.lpszClassName = kFormWindowClass;
    if (RegisterClassExW(&window_class) == 0) {
      throw Exception("Unable to register the form's window class (error " +
                      std::to_string(GetLastError()) + ")");
    }
    return true;
  }();
  (void)registered;
}

// A multi-line edit wants every key, Tab included, which would keep the focus
// in the (read-only) memo: it gives Tab back to the dialog keys.
LRESULT CALLBACK MemoKeys(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                          DWORD_PTR) {
  LRESULT result = DefSubclassProc(window, message, wparam, lparam);
  if (message == WM_GETDLGCODE) {
    // lparam is null when the dialog code asks in general and points to the message when it asks
    // about one key. The bits are cleared in the general case and for Tab; for other keys the
    // edit's own answer stands.
    const auto* key = reinterpret_cast<const MSG*>(lparam);
    if (key == nullptr || (key->message == WM_KEYDOWN && key->wParam == VK_TAB)) {
      result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
    }
  }
  return result;
}

// A child control window that its component owns: made at its design place,
// forgotten and destroyed with the component.
class ChildWindow {
 public:
  // Adds the child to the frame, which keeps its record (bounds, colours, callback); this object
  // holds only the handle. The frame has to outlive it, because the destructor calls Remove.
  ChildWindow(FormFrame& frame, const wchar_t* window_class, DWORD style, DWORD ex_style, int id,
              const ControlDesign& design, FormFrame::Child child = {})
      : frame_(frame),
        window_(frame.AddChild(window_class, style, ex_style, id, design, std::move(child))) {}
  ~ChildWindow() { frame_.Remove(window_); }
  ChildWindow(const ChildWindow&) = delete;
  ChildWindow& operator=(const ChildWindow&) = delete;

  HWND Window() const { return window_; }
  // Looks the record up at each call, so nothing here depends on where the frame stores it.
  FormFrame::Child& Child() const { return frame_.ChildOf(window_); }
  void SetText(std::string_view text) const { SetWindowTextW(window_, ToWide(text).c_str()); }

 private:
  FormFrame& frame_;
  HWND window_;
};

class Win32CheckBox : public TCheckBox {
 public:
  Win32CheckBox(TApplication& application, const ControlDesign& design, int id, FormFrame& frame)
      : TCheckBox(application, design),
        box_(frame, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, id, design,
             {.on_command = [this](int code) {
               // An automatic check box has already switched its mark when BN_CLICKED arrives, so
               // the new state is read from the window and handed to the component. The callback
               // uses box_, which is complete by the time a click can come.
               if (code == BN_CLICKED) {
                 SetChecked(SendMessageW(box_.Window(), BM_GETCHECK, 0, 0) == BST_CHECKED);
               }
             }}) {
    box_.SetText(Caption());
    // The base constructor cannot reach this override, and the window did not exist then, so the
    // design's state is pushed here.
    CheckedChanged();
  }

 protected:
  // BM_SETCHECK notifies nobody, so the program's change is not taken for a click.
  void CheckedChanged() override {
    SendMessageW(box_.Window(), BM_SETCHECK, Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
  }

 private:
  ChildWindow box_;
};

class Win32Edit : public TEdit {
 public:
  Win32Edit(TApplication& application, const ControlDesign& design, int id, FormFrame& frame)
      : TEdit(application, design),
        edit_(frame, WC_EDITW, ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP, WS_EX_CLIENTEDGE, id,
              design, {.window_background = true}) {
    TextChanged();
  }

 protected:
  void TextChanged() override { edit_.SetText(Text()); }

 private:
  ChildWindow edit_;
};

class Win32Memo : public TMemo {
 public:
  Win32Memo(TApplication& application, const ControlDesign& design, int id, FormFrame& frame)
      : TMemo(application, design),
        memo_(frame, WC_EDITW,
              ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL | WS_TABSTOP,
              WS_EX_CLIENTEDGE, id, design, {.window_background = true}) {
    // Tab handling is changed by a subclass procedure on this one window, so other edit controls
    // keep theirs.
    SetWindowSubclass(memo_.Window(), MemoKeys, 0, 0);
  }
  // Runs before memo_ is destroyed, so the window still exists when the subclass procedure is
  // taken off.
  ~Win32Memo() override { RemoveWindowSubclass(memo_.Window(), MemoKeys, 0); }

 protected:
  // An edit control breaks lines at "\r\n".
  void LinesChanged() override {
    std::string text;
    // No separator follows the last line, as the edit control would count one more, empty line.
    // Lines "a" and "b" become "a\r\nb", which is two.
    for (const std::string& line : Lines()) {
      if (!text.empty()) text += "\r\n";
      text += line;
    }
    memo_.SetText(text);
  }

 private:
  ChildWindow memo_;
};

// A static text on the form's background. A left-aligned label grows to fit
// its text, so that a font wider than the design's never cuts it; a centred
// one keeps its size.
class Win32Label : public TLabel {
 public:
  Win32Label(TApplication& application, const ControlDesign& design, int id, FormFrame& frame)
      : TLabel(application, design),
        frame_(frame),
        label_(frame, WC_STATICW, (Centered() ? SS_CENTER : SS_LEFT) | SS_NOPREFIX, 0, id, design,
               {.transparent = true, .text_color = FontColor()}) {
    CaptionChanged();
  }

 protected:
  void CaptionChanged() override {
    // The text goes in first, then the width is fitted, and the repaint comes last so that it
    // covers the final size.
    label_.SetText(Caption());
    if (!Centered()) FitText();
    frame_.Repaint(label_.Window());
  }
  void FontColorChanged() override {
    // The colour is kept in the frame's record because the control asks its parent for it at each
    // painting. The repaint makes it ask again.
    label_.Child().text_color = FontColor();
    frame_.Repaint(label_.Window());
  }

 private:
  void FitText() {
    const std::wstring text = ToWide(Caption());
    HDC dc = GetDC(label_.Window());
    // A device context starts with the system's default font, so the form's font is selected for
    // measuring and the old one put back before the release.
    HGDIOBJ previous = SelectObject(dc, frame_.Font());
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, previous);
    ReleaseDC(label_.Window(), dc);
    FormFrame::Child& child = label_.Child();
    // The design width is the lower limit, so the label shrinks again but not below it. With a
    // design width of 44, a text 60 wide gives 60, and a later one 20 wide gives 44.
    const int width = std::max<int>(ScaledToScreen(BoundsRect().width), extent.cx);
    if (width == child.bounds.width) return;
    // Stored in the record as well, so that the next Layout keeps the fitted width.
    child.bounds.width = width;
    RECT now{};
    // Position and height are taken from the window as it stands, since anchoring may have moved
    // it; only the width changes.
    GetWindowRect(label_.Window(), &now);
    MapWindowPoints(HWND_DESKTOP, GetParent(label_.Window()), reinterpret_cast<POINT*>(&now), 2);
    MoveWindow(label_.Window(), now.left, now.top, width, now.bottom - now.top, TRUE);
  }

  FormFrame& frame_;
  ChildWindow label_;
};

// A filled rounded rectangle, painted by the form under its child windows.
class Win32Shape : public TShape {
 public:
  // A shape has no window and so needs no control id. The frame holds its record at a fixed
  // address, which keeps painted_ valid while other shapes come and go.
  Win32Shape(TApplication& application, const ControlDesign& design, FormFrame& frame)
      : TShape(application, design),
        frame_(frame),
        painted_(frame.AddPainted(design, BrushColor())) {}
  ~Win32Shape() override { frame_.RemovePainted(painted_); }

 protected:
  void BrushColorChanged() override {
    // The record is changed before the repaint is asked for, since painting reads the colour from
    // it.
    painted_->fill = BrushColor();
    frame_.RepaintPainted(*painted_);
  }

 private:
  FormFrame& frame_;
  FormFrame::Painted* painted_;
};

// Nothing is bound to the button's clicks.
class Win32Button : public TButton {
 public:
  Win32Button(TApplication& application, const ControlDesign& design, int id, FormFrame& frame)
      : TButton(application, design),
        button_(frame, WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0, id, design) {
    button_.SetText(Caption());
  }

 private:
  ChildWindow button_;
};

}  // namespace

// An id is kFirstControlId plus the row in the design, the rule CreateComponent follows too. With
// kFirstControlId + 2 for the third row, shapes and timers use up numbers without having a window.
// Names must match exactly; without a match the result is -1.
int ControlId(const FormDesign& design, std::string_view name) {
  for (size_t row = 0; row < design.controls.size(); ++row) {
    if (design.controls[row].name == name) return kFirstControlId + static_cast<int>(row);
  }
  return -1;
}

int ScreenDpi() {
  static const int dpi = [] {
    // Has to come before the resolution is read, because Windows reports 96 dpi to a process that
    // is not DPI-aware, and before the first window is created. FormFrame keeps this order by
    // scaling its client size in the initializer list.
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    const int read = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    // If the resolution cannot be read, the design's own is used, which leaves sizes unscaled.
    return read > 0 ? read : kDesignDpi;
  }();
  return dpi;
}

// MulDiv rounds to the nearest whole number and keeps the product in 64 bits. At 120 dpi 13
// becomes 16 (from 16.25) and 15 becomes 19 (from 18.75).
int ScaledToScreen(int design_pixels) {
  return MulDiv(design_pixels, ScreenDpi(), kDesignDpi);
}

// ---- FormFrame ----

FormFrame::FormFrame(TApplication& application, const FormDesign& design,
                     std::function<void()> on_close)
    : application_(application),
      on_close_(std::move(on_close)),
      design_client_{ScaledToScreen(design.client.width), ScaledToScreen(design.client.height)} {
  // The class must be registered before CreateWindowExW below can use its name.
  RegisterFormClass(Procedure);
  // WS_CLIPCHILDREN keeps the form's background off its controls, which would flicker otherwise.
  // WS_EX_CONTROLPARENT lets the dialog keys move among the children.
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  constexpr DWORD kExStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  RECT outer{0, 0, design_client_.width, design_client_.height};
  // Turns the wanted client area into the outer rectangle with border and title. Left and top
  // become negative, so the size has to be taken as a difference.
  AdjustWindowRectEx(&outer, kStyle, FALSE, kExStyle);
  font_ = CreateWindowFont();
  // `this` travels as the creation parameter. Procedure picks it up in WM_NCCREATE and sets
  // window_, so messages sent during creation already find the frame.
  window_ = CreateWindowExW(kExStyle, kFormWindowClass, ToWide(design.caption).c_str(), kStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                            outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                            this);
  if (window_ == nullptr) {
    // The error code is read first, as DeleteObject may replace it. The font is freed by hand
    // because the destructor does not run for an object whose constructor throws.
    const DWORD error = GetLastError();
    DeleteObject(font_);
    throw Exception("Unable to create the window " + design.name + " (error " +
                    std::to_string(error) + ")");
  }
}

// The frame's pointer is taken off the window first. The messages that DestroyWindow sends then go
// to the default procedure and not to a frame that is being destroyed. The font goes last, after
// the controls that draw with it.
FormFrame::~FormFrame() {
  // Children left over (their components went first) go with the window.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  DeleteObject(font_);
}

HWND FormFrame::AddChild(const wchar_t* window_class, DWORD style, DWORD ex_style, int id,
                         const ControlDesign& design, Child child) {
  // The record keeps the scaled design place, while the window is created at the place that fits
  // the client area now. The two differ if the form has been resized already.
  child.bounds = Scaled(design.bounds);
  child.anchors = design.anchors;
  child.tab_order = design.tab_order;
  const Bounds place = Placed(child.bounds, child.anchors);
  child.window = CreateWindowExW(ex_style, window_class, L"", WS_CHILD | WS_VISIBLE | style,
                                 place.left, place.top, place.width, place.height, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  // The record is added only after the window exists, so a failure leaves the list as it was.
  if (child.window == nullptr) {
    throw Exception("Unable to create the control " + design.name + " (error " +
                    std::to_string(GetLastError()) + ")");
  }
  SendMessageW(child.window, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  children_.push_back(std::move(child));
  // `child` has been moved from by now, so the handle is read from the stored record.
  return children_.back().window;
}

FormFrame::Child& FormFrame::ChildOf(HWND window) {
  for (Child& child : children_) {
    if (child.window == window) return child;
  }
  throw Exception("Not a control of this window");
}

void FormFrame::Remove(HWND window) {
  // The record goes before the window, so messages sent during the destruction find no child and
  // call none of its callbacks. Clearing focused_ keeps a later activation from giving the focus
  // to a window that is gone.
  std::erase_if(children_, [window](const Child& child) { return child.window == window; });
  if (focused_ == window) focused_ = nullptr;
  DestroyWindow(window);
}

// The parent paints the background under a transparent child (see
// WM_CTLCOLORSTATIC), so that is what has to be painted again.
void FormFrame::Repaint(HWND window) {
  InvalidateRect(window, nullptr, TRUE);
}

// Each record is allocated on its own, so the pointer handed out stays good when the list grows.
// Shapes are painted in the order they were added, later ones on top.
FormFrame::Painted* FormFrame::AddPainted(const ControlDesign& design, TColor fill) {
  painted_.push_back(std::make_unique<Painted>(Painted{Scaled(design.bounds), design.anchors, fill}));
  return painted_.back().get();
}

void FormFrame::RemovePainted(Painted* painted) {
  std::erase_if(painted_, [painted](const auto& p) { return p.get() == painted; });
}

void FormFrame::RepaintPainted(const Painted& painted) {
  // Uses the shape's current place, not its design place. RDW_ALLCHILDREN includes the labels
  // above the shape, which show its colour through; the painting itself waits for the message
  // loop.
  const Bounds place = Placed(painted.bounds, painted.anchors);
  const RECT area{place.left, place.top, place.left + place.width, place.top + place.height};
  RedrawWindow(window_, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void FormFrame::Arrange() {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT outer{};
  GetWindowRect(window_, &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  // Centres in the work area, which leaves out the taskbar. A window of 500 x 320 in a work area
  // of 1920 x 1040 at (0, 0) goes to (710, 360).
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The dialog keys move the focus in the children's z-order.
  std::vector<const Child*> stops;
  for (const Child& child : children_) {
    // A negative tab order marks a control that is no tab stop; its z-order is left alone.
    if (child.tab_order >= 0) stops.push_back(&child);
  }
  // Stable, so controls with the same tab order stay in the order in which they were added.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const Child* a, const Child* b) { return a->tab_order < b->tab_order; });
  HWND previous = HWND_TOP;
  for (const Child* stop : stops) {
    // SetWindowPos puts a window directly behind the one named. The first stop goes to the top and
    // each next one behind its predecessor, which gives the order that Tab follows.
    SetWindowPos(stop->window, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = stop->window;
  }
  // Takes effect when the window is activated: WM_ACTIVATE gives this control the focus.
  focused_ = stops.empty() ? nullptr : stops.front()->window;
}

// Starts from the design place and design client size each time, so rounding errors do not pile up
// over many resizes. A button anchored right at 402 stands at 502 when the client is 100 wider,
// and at 402 again afterwards.
Bounds FormFrame::Placed(const Bounds& bounds, TAnchors anchors) const {
  return AnchoredBounds(bounds, anchors, design_client_, ClientSize(window_));
}

void FormFrame::Layout() {
  for (const Child& child : children_) MoveTo(child.window, Placed(child.bounds, child.anchors));
  // Shapes have no window to move, so the whole client area is painted again at their new places.
  InvalidateRect(window_, nullptr, TRUE);
}

// The button face, then the shapes in their order, as seen from a point
// (origin_x, origin_y) of the client area placed at the DC's (0, 0).
void FormFrame::PaintBackground(HDC dc, int origin_x, int origin_y) const {
  RECT client{};
  GetClientRect(window_, &client);
  // Shifts everything so that the point (origin_x, origin_y) falls on the DC's (0, 0). For a label
  // at (66, 15), a shape at (65, 13) is drawn from (-1, -2), which lines up with what the form
  // paints around the label.
  OffsetRect(&client, -origin_x, -origin_y);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ previous_pen = SelectObject(dc, GetStockObject(NULL_PEN));
  for (const auto& painted : painted_) {
    const Bounds place = Placed(painted->bounds, painted->anchors);
    HBRUSH fill = CreateSolidBrush(ToColorRef(painted->fill));
    HGDIOBJ previous_brush = SelectObject(dc, fill);
    // Without a pen the rectangle leaves out its right and bottom edges: one more each.
    const int corner = std::min(place.width, place.height) / 2;
    const int left = place.left - origin_x;
    const int top = place.top - origin_y;
    // The last two numbers are the width and height of the corner's ellipse, half of the shorter
    // side. A 35 x 19 shape gets 9, and is passed as 36 x 20 to make up for the missing edges.
    RoundRect(dc, left, top, left + place.width + 1, top + place.height + 1, corner, corner);
    // A brush has to be out of the device context before it can be deleted.
    SelectObject(dc, previous_brush);
    DeleteObject(fill);
  }
  SelectObject(dc, previous_pen);
}

LRESULT CALLBACK FormFrame::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the creation parameter. window_ is set at once, because CreateWindowExW
  // has not returned yet and Handle uses it for the messages that follow.
  if (message == WM_NCCREATE) {
    auto* frame = static_cast<FormFrame*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    frame->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
  }
  auto* frame = reinterpret_cast<FormFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // No frame is attached before WM_NCCREATE or after the destructor has taken it off; such
  // messages get the default handling.
  if (frame == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // Nothing may unwind through the system's frames: a failure is reported here.
  try {
    return frame->Handle(message, wparam, lparam);
  } catch (...) {
    // The application reports the exception, and the message counts as handled with result 0.
    frame->application_.HandleException();
    return 0;
  }
}

LRESULT FormFrame::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      PaintBackground(reinterpret_cast<HDC>(wparam), 0, 0);
      // Nonzero tells Windows that the background is done. The form draws only here and has no
      // WM_PAINT code, which is why repaints have to ask for erasing as well.
      return 1;
    case WM_SIZE:
      // A minimized window has no useful client size, so the controls keep their places until it
      // is restored.
      if (wparam != SIZE_MINIMIZED) Layout();
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      for (const Child& child : children_) {
        // Labels and read-only edits both arrive here, with the control's window in lparam. A
        // child with neither flag leaves the switch and gets the default colours.
        if (child.window != reinterpret_cast<HWND>(lparam)) continue;
        if (child.window_background) {
          SetBkColor(dc, GetSysColor(COLOR_WINDOW));
          SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
          return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        if (child.transparent) {
          // The label's text goes over what the form paints at its place.
          RECT place{};
          GetWindowRect(child.window, &place);
          MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&place), 2);
          PaintBackground(dc, place.left, place.top);
          SetBkMode(dc, TRANSPARENT);
          SetTextColor(dc, child.text_color ? ToColorRef(*child.text_color)
                                            : GetSysColor(COLOR_WINDOWTEXT));
          // An empty brush, so that the control does not fill over the background just painted
          // into its device context.
          return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        }
      }
      break;
    }
    case WM_COMMAND:
      // Only a notification from a control carries a window in lparam; for menus and accelerators
      // it is zero, and nothing is done.
      if (lparam != 0) {
        for (const Child& child : children_) {
          if (child.window == reinterpret_cast<HWND>(lparam) && child.on_command) {
            const std::function<void(int)> on_command = child.on_command;  // may remove the child
            // The high word is the notification code, such as BN_CLICKED. The loop ends right
            // after the call, because the callback may have changed children_.
            on_command(HIWORD(wparam));
            return 0;
          }
        }
      }
      return 0;
    case WM_ACTIVATE:
      // Keeps the focused control across deactivation, as dialogs do.
      if (LOWORD(wparam) == WA_INACTIVE) {
        // Remembered only if the focus is inside this window, so another window's control is never
        // stored.
        if (HWND focus = GetFocus(); focus != nullptr && IsChild(window_, focus)) focused_ = focus;
      } else if (focused_ != nullptr) {
        SetFocus(focused_);
        // Returns without the default handling, which would give the focus to the form itself and
        // take it from the control.
        return 0;
      }
      break;
    case WM_CLOSE:
      // The window is hidden and not destroyed: the default handling of WM_CLOSE, which destroys
      // it, is not reached. It lives on until the frame goes.
      ShowWindow(window_, SW_HIDE);
      on_close_();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

// ---- Win32FormWindow ----

Win32FormWindow::Win32FormWindow(TApplication& application, const FormDesign& design,
                                 std::function<void()> on_close)
    : application_(application),
      frame_(std::make_unique<FormFrame>(application, design, std::move(on_close))) {
  // The names are copied in row order, so that CreateComponent can find a control's row without
  // keeping the design.
  for (const ControlDesign& control : design.controls) control_names_.push_back(control.name);
}

Win32FormWindow::~Win32FormWindow() = default;

HWND Win32FormWindow::Handle() const {
  return frame_->Window();
}

std::unique_ptr<TComponent> Win32FormWindow::CreateComponent(const ControlDesign& design) {
  // The design must be a row of the form given to the constructor, since its position there makes
  // the id that ControlId computes.
  const auto row = std::find(control_names_.begin(), control_names_.end(), design.name);
  const int id = kFirstControlId + static_cast<int>(row - control_names_.begin());
  switch (design.kind) {
    case ControlKind::Shape:
      return std::make_unique<Win32Shape>(application_, design, *frame_);
    case ControlKind::Label:
      return std::make_unique<Win32Label>(application_, design, id, *frame_);
    case ControlKind::Edit:
      return std::make_unique<Win32Edit>(application_, design, id, *frame_);
    case ControlKind::Memo:
      return std::make_unique<Win32Memo>(application_, design, id, *frame_);
    case ControlKind::CheckBox:
      return std::make_unique<Win32CheckBox>(application_, design, id, *frame_);
    case ControlKind::Button:
      return std::make_unique<Win32Button>(application_, design, id, *frame_);
    case ControlKind::Timer:
      return std::make_unique<TTimer>(application_, design);
  }
  // Reached only by a kind outside the cases above, as each of them returns.
  throw Exception("Unknown control kind of " + design.name);
}

// Centred on the screen when first shown.
void Win32FormWindow::Show() {
  // Arranging waits for the first Show because the tab order needs the complete set of controls.
  // Later calls leave the window where the user has moved it.
  if (!shown_before_) {
    shown_before_ = true;
    frame_->Arrange();
  }
  ShowWindow(frame_->Window(), SW_SHOW);
  // Paints the window at once instead of when the message queue runs empty.
  UpdateWindow(frame_->Window());
}

void Win32FormWindow::Close() {
  // Takes the same path as the user's close button. Being sent, it has hidden the window and
  // called on_close_ before this returns.
  SendMessageW(frame_->Window(), WM_CLOSE, 0, 0);
}

}  // namespace halvern::platform
