#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/controls/Color.h"
#include "platform/toolkit/forms/Application.h"
#include "platform/toolkit/win32/WindowsApi.h"

namespace halvern::platform {

// The window class of every form's top-level window.
inline constexpr wchar_t kFormWindowClass[] = L"HalvernForm";

// Each control's window ID: kFirstControlId plus its row in the form's
// design, so that a control can be found by name (GetDlgItem). The IDs stay
// clear of IDOK and IDCANCEL, which the dialog keys send to the form.
inline constexpr int kFirstControlId = 100;
// The window ID of the control named `name` in `design`; -1 when none is.
int ControlId(const FormDesign& design, std::string_view name);

// The screen's dots per inch, read once: the process is DPI-aware for the
// whole system (as Qt scales its windows by the screen's ratio), and every
// design size, the font's included, is scaled from 96 dots per inch.
int ScreenDpi();
int ScaledToScreen(int design_pixels);

class FormFrame;

// A form's window on Win32: a top-level window at the design's client size,
// with the system's button face colour, "Tahoma" 11 pixels high (at 96 dpi)
// for every control, its own taskbar entry, and its controls at their
// design places, moved by their anchors when the window is resized. Shapes
// have no window of their own: the form paints them, and labels are
// transparent over them. Closing the window hides it (the window lives until
// the form goes) and runs `on_close`. Main thread only.
class Win32FormWindow : public FormWindow {
 public:
  Win32FormWindow(TApplication& application, const FormDesign& design,
                  std::function<void()> on_close);
  ~Win32FormWindow() override;

  std::unique_ptr<TComponent> CreateComponent(const ControlDesign& design) override;
  void Show() override;
  void Close() override;

  HWND Handle() const;

 private:
  TApplication& application_;
  std::vector<std::string> control_names_;  // the design's rows, for the controls' IDs
  std::unique_ptr<FormFrame> frame_;
  bool shown_before_ = false;
};

// The top-level window of a form and what it knows of its children, for the
// controls of Win32FormWindow.cpp. Main thread only.
class FormFrame {
 public:
  // How the frame treats one child window.
  struct Child {
    HWND window = nullptr;
    Bounds bounds;  // design place, scaled to the screen
    TAnchors anchors = {akLeft, akTop};
    int tab_order = -1;
    bool transparent = false;             // a label: what lies under it shows around its text
    std::optional<TColor> text_color;     // a label's: empty for the system's window text colour
    bool window_background = false;       // a read-only text: the window colour, not button face
    std::function<void(int)> on_command;  // a WM_COMMAND notification from the child
  };
  // A shape: painted by the frame itself, under the child windows.
  struct Painted {
    Bounds bounds;  // scaled
    TAnchors anchors = {akLeft, akTop};
    TColor fill;
  };

  FormFrame(TApplication& application, const FormDesign& design, std::function<void()> on_close);
  ~FormFrame();
  FormFrame(const FormFrame&) = delete;
  FormFrame& operator=(const FormFrame&) = delete;

  HWND Window() const { return window_; }
  HFONT Font() const { return font_; }

  // Creates a child control of window class `window_class` for `design`, at
  // its place, with the form's font. The child is registered under the
  // window returned; Remove forgets and destroys it.
  HWND AddChild(const wchar_t* window_class, DWORD style, DWORD ex_style, int id,
               const ControlDesign& design, Child child);
  Child& ChildOf(HWND window);
  void Remove(HWND window);
  // Asks for the child to be painted again with the frame's background under it.
  void Repaint(HWND window);

  // A shape's place; the frame paints it until it is removed.
  Painted* AddPainted(const ControlDesign& design, TColor fill);
  void RemovePainted(Painted* painted);
  void RepaintPainted(const Painted& painted);

  // Centres the window on the work area, chains the tab stops in their tab
  // order and focuses the first one.
  void Arrange();

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Layout();
  void PaintBackground(HDC dc, int origin_x, int origin_y) const;
  Bounds Placed(const Bounds& bounds, TAnchors anchors) const;

  TApplication& application_;
  std::function<void()> on_close_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  Size design_client_;  // scaled
  std::vector<Child> children_;
  std::vector<std::unique_ptr<Painted>> painted_;
  HWND focused_ = nullptr;  // the child that had the focus when the window was deactivated
};

}  // namespace halvern::platform
