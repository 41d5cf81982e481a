/*
 * Runs the Win32 backend through the shared application suite, then checks what that suite cannot
 * see: real windows, styles, pixels, focus and the error box. A test builds its form with Create
 * and starts the application's loop. A Soon timer fires inside that loop, makes the checks and
 * closes the form, which lets Run return. Controls are looked up by window class and control id,
 * so the tests need a single form window to exist at a time.
 */
#include "platform/toolkit/win32/Win32Application.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/toolkit/testing/ApplicationSuite.h"
#include "platform/toolkit/testing/TestForm.h"
#include "platform/toolkit/win32/CodePageText.h"
#include "platform/toolkit/win32/Win32FormWindow.h"

namespace halvern::platform {
namespace {

using testing::TestForm;
using Journal = std::vector<std::string>;

// Bounds are in design pixels, so they pass through Scaled before they are compared with the
// screen.
struct Placement {
  const char* name;
  Bounds bounds;
};

// The window's layout, and where a resize by 100 x 50 moves each control.
const Placement kDesigned[] = {
    {"Label1", {66, 15, 30, 13}},  {"Label2", {8, 45, 60, 13}},     {"Label3", {115, 14, 44, 13}},
    {"Memo1", {8, 64, 469, 178}},  {"CheckBox1", {8, 13, 49, 17}},  {"Button1", {402, 248, 75, 25}},
    {"Edit1", {165, 11, 215, 21}},
};
// Memo1 is tied to all four sides and grows from 469 x 178 to 569 x 228. Button1 keeps its size
// and moves from (402, 248) to (502, 298). The other rows equal those of kDesigned.
const Placement kResized[] = {
    {"Label1", {66, 15, 30, 13}},  {"Label2", {8, 45, 60, 13}},     {"Label3", {115, 14, 44, 13}},
    {"Memo1", {8, 64, 569, 228}},  {"CheckBox1", {8, 13, 49, 17}},  {"Button1", {502, 298, 75, 25}},
    {"Edit1", {165, 11, 215, 21}},
};

// Scales the four numbers one by one, as the form window does, so that both sides round alike.
Bounds Scaled(const Bounds& bounds) {
  return {ScaledToScreen(bounds.left), ScaledToScreen(bounds.top), ScaledToScreen(bounds.width),
          ScaledToScreen(bounds.height)};
}

// Searches the desktop's top-level windows by class alone. Null means that the form's window is
// gone, which is what WindowExists relies on.
HWND MainWindow() {
  return FindWindowW(kFormWindowClass, nullptr);
}

// The id follows from the control's row in DemoWindowDesign, so a form made from another design is
// found correctly only where its rows match. An unknown name gives id -1 and a null handle.
HWND Control(const char* name) {
  return GetDlgItem(MainWindow(), ControlId(testing::DemoWindowDesign(), name));
}

// The buffer has one character more than the text, for the terminating null that GetWindowTextW
// writes. The count it returns leaves the null out, and the second resize cuts it off.
std::string TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return FromWide(text);
}

// The text goes through the system code page and back, so only characters which that code page
// holds come out unchanged.
std::wstring WideTextOf(HWND window) {
  return ToWide(TextOf(window));
}

// Where `control` stands in its form's client area.
Bounds PlaceOf(HWND control) {
  RECT place{};
  // GetWindowRect answers in screen coordinates. The rectangle is then mapped as two points, its
  // corners, into the parent's client area.
  GetWindowRect(control, &place);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
  return {place.left, place.top, place.right - place.left, place.bottom - place.top};
}

// A client rectangle starts at (0, 0), so its right and bottom are the width and height.
Size ClientOf(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right, client.bottom};
}

// The Win32 backend under the application suite.
class Win32UnderTest : public testing::BackendUnderTest {
 public:
  TApplication& Application() override { return application_; }
  // Sent rather than posted, so the window procedure has dealt with the close by the time this
  // returns.
  void CloseAsTheUserDoes(TForm&) override { SendMessageW(MainWindow(), WM_CLOSE, 0, 0); }
  bool WindowExists() override { return MainWindow() != nullptr; }
  bool WindowVisible() override { return IsWindowVisible(MainWindow()); }
  // Reads the control's own text and not the component's caption, so a caption that never reached
  // the window would show up.
  std::string IndicatorShown() override { return TextOf(Control("Label1")); }

 private:
  Win32Application application_{"platform_toolkit_win32_test"};
};

// A factory, so that the application is made when the factory is called and not during static
// initialization.
const testing::Backend kWin32{"Win32", [] { return std::make_unique<Win32UnderTest>(); }};

HALVERN_INSTANTIATE_APPLICATION_SUITE(Win32, kWin32);

// Runs on the main thread inside any of its message loops (the error box's too).
class Soon {
 public:
  // A timer without a window belongs to the thread, and whichever loop dispatches its message
  // calls Fire. The callback receives no pointer of ours, so the step is reached through current_,
  // which allows one Soon at a time.
  explicit Soon(std::function<bool()> step, UINT every_ms = 10) : step_(std::move(step)) {
    current_ = this;
    id_ = SetTimer(nullptr, 0, every_ms, Fire);
  }
  ~Soon() {
    KillTimer(nullptr, id_);
    current_ = nullptr;
  }

 private:
  // Steps until the step says it is done.
  static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD) {
    // A step that returns false is called again after the interval; true stops the timer.
    // KillTimer leaves a timer message that is already queued, so Fire can still come after the
    // destructor, and the null check covers that.
    if (current_ != nullptr && current_->step_()) KillTimer(nullptr, id);
  }

  static inline Soon* current_ = nullptr;
  std::function<bool()> step_;
  UINT_PTR id_ = 0;
};

class Win32ApplicationTest : public ::testing::Test {
 protected:
  // `setup` runs inside the factory, before the application receives the form, so a test can
  // switch the timer off before any loop could serve it.
  TestForm& Create(const std::function<void(TestForm&)>& setup = {},
                   const FormDesign& design = testing::DemoWindowDesign()) {
    application_.CreateForm([&](TApplication& application) {
      auto form = std::make_unique<TestForm>(application, journal_, design);
      if (setup) setup(*form);
      return form;
    });
    return Form();
  }

  // The cast holds because Create makes nothing but TestForm objects.
  TestForm& Form() { return static_cast<TestForm&>(*application_.MainForm()); }

  // Runs the loop with the window shown; `during` runs inside it, then the
  // window is closed unless `during` closed it.
  void RunWhileShown(const std::function<void()>& during) {
    // The timer is set before Run but can fire only once a loop dispatches messages. An ASSERT
    // that fails in `during` returns from `during` alone, so the form is still closed and Run
    // still ends.
    Soon once([this, during] {
      during();
      if (!application_.Terminated()) Form().Close();
      return true;
    });
    application_.Run();
  }

  static void ExpectPlacements(const Placement (&placements)[7]) {
    for (const Placement& placement : placements) {
      Bounds actual = PlaceOf(Control(placement.name));
      const Bounds expected = Scaled(placement.bounds);
      // A left-aligned label may be wider than designed, to fit its text.
      if ((GetWindowLongW(Control(placement.name), GWL_STYLE) & SS_TYPEMASK) == SS_LEFT &&
          std::string_view(placement.name).starts_with("Label")) {
        // SS_LEFT is zero, and push buttons and these edits have zero in the same style bits,
        // hence the test of the name as well. Once the width is known to suffice, it is replaced
        // by the expected one so that the comparison below covers the other three numbers.
        EXPECT_GE(actual.width, expected.width) << placement.name;
        actual.width = expected.width;
      }
      EXPECT_EQ(actual, expected) << placement.name;
    }
  }

  // Declared before application_ and so destroyed after it: the forms write to the journal for as
  // long as the application keeps them.
  Journal journal_;
  Win32Application application_{"platform_toolkit_win32_test"};
};

TEST_F(Win32ApplicationTest, WindowIsLaidOutAsDesigned) {
  Create();
  RunWhileShown([&] {
    const HWND window = MainWindow();
    EXPECT_EQ(WideTextOf(window), L"Halvern");
    EXPECT_EQ(ClientOf(window), (Size{ScaledToScreen(485), ScaledToScreen(281)}));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW) << "own taskbar entry";
    // The class brush is compared by handle, since GetSysColorBrush hands out the system's own
    // cached brush for a colour.
    EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND),
              reinterpret_cast<LONG_PTR>(GetSysColorBrush(COLOR_BTNFACE)));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Control("Memo1"), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma");
    // A negative height asks for the height of the characters without the internal leading: -11 at
    // 96 dpi, -22 at 192.
    EXPECT_EQ(font.lfHeight, -ScaledToScreen(11));
    ExpectPlacements(kDesigned);

    EXPECT_EQ(TextOf(Control("Label1")), "off");
    EXPECT_EQ(GetWindowLongW(Control("Label1"), GWL_STYLE) & SS_TYPEMASK, SS_CENTER);
    EXPECT_EQ(TextOf(Control("Label2")), "Dispositivos:");
    EXPECT_EQ(TextOf(Control("Label3")), "Servidor:");
    EXPECT_TRUE(GetWindowLongW(Control("Memo1"), GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(GetWindowLongW(Control("Memo1"), GWL_STYLE) & ES_MULTILINE);
    EXPECT_TRUE(GetWindowLongW(Control("Edit1"), GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(TextOf(Control("CheckBox1")), "Ativo");
    EXPECT_EQ(SendMessageW(Control("CheckBox1"), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(TextOf(Control("Button1")), "Fechar");
    // The memo is the first tab stop, and activating the window gives the first stop the focus.
    EXPECT_EQ(GetFocus(), Control("Memo1"));
  });
}

// The program's icon (packaging/halvern.svg, linked in as a resource):
// transparent in the corners cut by the rounded tile, the tile's dark blue at
// its left edge.
TEST_F(Win32ApplicationTest, WindowCarriesTheProgramsIcon) {
  Create();
  RunWhileShown([&] {
    const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(MainWindow(), GCLP_HICON));
    ASSERT_NE(icon, nullptr);
    // The standard icon is shared and loads as the same handle each time, so a different handle
    // shows that the fallback was not taken.
    EXPECT_NE(icon, LoadIconW(nullptr, IDI_APPLICATION));
    // The icon drawn at 64 x 64 into top-down 32-bit pixels.
    constexpr int kSize = 64;
    BITMAPINFO format{};
    // The negative height puts the top row first in memory, so pixel (x, y) is at y * 64 + x. Rows
    // of 32-bit pixels need no padding.
    format.bmiHeader = {sizeof(BITMAPINFOHEADER), kSize, -kSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP picture = CreateDIBSection(dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(dc, picture);
    RECT all{0, 0, kSize, kSize};
    // The picture starts out white, so a transparent pixel of the icon can be told from a painted
    // one.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const auto big = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                   IMAGE_ICON, kSize, kSize, 0));
    ASSERT_NE(big, nullptr);
    DrawIconEx(dc, 0, 0, big, kSize, kSize, 0, nullptr, DI_NORMAL);
    // GDI may batch its drawing calls. They have to be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    const auto color = [&](int x, int y) {
      // The bytes lie as blue, green, red, alpha, which a little-endian read turns into
      // 0xAARRGGBB. So 0x00123456 has red 0x12, green 0x34 and blue 0x56.
      const uint32_t bgra = pixels[y * kSize + x];
      return RGB((bgra >> 16) & 0xFF, (bgra >> 8) & 0xFF, bgra & 0xFF);
    };
    EXPECT_EQ(color(1, 1), RGB(255, 255, 255)) << "the white behind shows in the corner";
    const COLORREF tile = color(6, 32);
    EXPECT_GT(GetBValue(tile), GetRValue(tile)) << "dark blue";
    EXPECT_LT(GetRValue(tile), 128);
    DestroyIcon(big);
    // A bitmap cannot be deleted while it is selected into a device context, so the previous one
    // goes back first.
    SelectObject(dc, previous);
    DeleteObject(picture);
    DeleteDC(dc);
  });
}

TEST_F(Win32ApplicationTest, TabOrderIsMemoCheckBoxButtonEdit) {
  Create();
  RunWhileShown([&] {
    std::vector<HWND> order;
    HWND stop = Control("Memo1");
    // GetNextDlgTabItem follows the children's z-order, which the window sets from the design's
    // tab order when it is first shown.
    for (int i = 0; i < 4; ++i, stop = GetNextDlgTabItem(MainWindow(), stop, FALSE)) {
      order.push_back(stop);
    }
    EXPECT_EQ(order, (std::vector<HWND>{Control("Memo1"), Control("CheckBox1"), Control("Button1"),
                                        Control("Edit1")}));
  });
}

// Tab goes through the message loop's dialog keys; the multi-line memo, which
// would keep it, lets it go.
TEST_F(Win32ApplicationTest, TabKeyMovesTheFocusOutOfTheMemo) {
  Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  int step = 0;
  HWND focused_after_tab = nullptr;
  Soon keys([&] {
    // The first call posts the key and returns, because the loop has to fetch the message for it
    // to count as a dialog key; a sent message would go straight to the memo. Posted messages are
    // fetched before timer messages, so the focus has moved by the second call.
    switch (step++) {
      case 0:
        SetFocus(Control("Memo1"));
        PostMessageW(Control("Memo1"), WM_KEYDOWN, VK_TAB, 0);
        return false;
      default:
        focused_after_tab = GetFocus();
        Form().Close();
        return true;
    }
  });
  application_.Run();
  EXPECT_EQ(focused_after_tab, Control("CheckBox1"));
}

TEST_F(Win32ApplicationTest, ResizingGrowsTheMemoAndMovesTheButtonOnly) {
  Create();
  RunWhileShown([&] {
    const HWND window = MainWindow();
    RECT outer{};
    GetWindowRect(window, &outer);
    const auto resize_by = [&](int width, int height) {
      // Sizes count from the outer rectangle read at the start, so calls do not add up and
      // resize_by(0, 0) restores the first size. WM_SIZE is handled inside SetWindowPos, so the
      // controls are in place when it returns.
      SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + width,
                   outer.bottom - outer.top + height, SWP_NOMOVE | SWP_NOZORDER);
    };
    resize_by(ScaledToScreen(100), ScaledToScreen(50));
    ExpectPlacements(kResized);
    resize_by(0, 0);
    ExpectPlacements(kDesigned);
  });
}

TEST_F(Win32ApplicationTest, PressingFecharChangesNothing) {
  TestForm& form = Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  RunWhileShown([&] {
    SendMessageW(Control("Button1"), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowVisible(MainWindow()));
    EXPECT_FALSE(application_.Terminated());
    EXPECT_TRUE(form.CheckBox1.Checked());
    EXPECT_EQ(form.Label1.Caption(), "off");
  });
  // The click leaves no entry in the journal, and with the timer off no tick can add one.
  EXPECT_EQ(journal_, Journal({"create"}));
}

// The shape's fill as painted beside the label, and under the label's corner,
// where no letter is: the label is transparent.
TEST_F(Win32ApplicationTest, IndicatorShowsItsTextAndColour) {
  TestForm& form = Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  struct Fill {
    COLORREF beside_label;
    COLORREF under_label;
  };
  auto fill = [] {
    // RDW_UPDATENOW has the window and its children painted before the call returns, so GetPixel
    // reads the new colours.
    RedrawWindow(MainWindow(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const Bounds shape = Scaled({65, 13, 35, 19});
    const Bounds label = Scaled({66, 15, 30, 13});
    // The form clips its children out of its own painting, so the pixel under the label is read
    // through the label's device context. At 96 dpi the shape spans 65 to 100 and the label ends
    // at 96: the form's sample is at (98, 22), the label's at (2, 11) of its own area.
    HDC form_dc = GetDC(MainWindow());
    // Right of the label (which ends 4 pixels before the shape does).
    const COLORREF beside = GetPixel(form_dc, shape.left + shape.width - ScaledToScreen(2),
                                     shape.top + shape.height / 2);
    ReleaseDC(MainWindow(), form_dc);
    HDC label_dc = GetDC(Control("Label1"));
    const COLORREF under = GetPixel(label_dc, ScaledToScreen(2), label.height - ScaledToScreen(2));
    ReleaseDC(Control("Label1"), label_dc);
    return Fill{beside, under};
  };
  RunWhileShown([&] {
    EXPECT_EQ(fill().beside_label, RGB(128, 0, 0));
    EXPECT_EQ(fill().under_label, RGB(128, 0, 0));
    form.Label1.SetCaption("on");
    form.Shape1.SetBrushColor(clGreen);
    EXPECT_EQ(TextOf(Control("Label1")), "on");
    EXPECT_EQ(fill().beside_label, RGB(0, 128, 0));
    EXPECT_EQ(fill().under_label, RGB(0, 128, 0));
  });
}

TEST_F(Win32ApplicationTest, TextsAreShownFromTheSystemCodePage) {
  TestForm& form = Create();
  RunWhileShown([&] {
    // Needs a system code page that maps byte 0xE7 to U+00E7, as Windows-1252 does.
    form.Edit1.SetText("10.0.0.5 \xE7");
    form.Memo1.SetLines({"cam1=http://10.0.0.7", "lock\xE7=http://10.0.0.8"});
    EXPECT_EQ(WideTextOf(Control("Edit1")), L"10.0.0.5 \u00E7");
    std::wstring memo(256, L'\0');
    memo.resize(static_cast<size_t>(GetWindowTextW(Control("Memo1"), memo.data(), 256)));
    EXPECT_EQ(memo, L"cam1=http://10.0.0.7\r\nlock\u00E7=http://10.0.0.8");
    EXPECT_EQ(SendMessageW(Control("Memo1"), EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_EQ(TextOf(Control("Edit1")), "10.0.0.5 \xE7") << "and back to the code page";
  });
}

TEST_F(Win32ApplicationTest, CheckBoxClicksOnUserAndProgramChangesOnly) {
  TestForm& form = Create([](TestForm& form) { form.Timer1.SetEnabled(false); });
  RunWhileShown([&] {
    // BM_CLICK clears the box and journals the first click. Setting false again changes nothing
    // and journals nothing; setting true changes the state and journals the second.
    SendMessageW(Control("CheckBox1"), BM_CLICK, 0, 0);
    EXPECT_FALSE(form.CheckBox1.Checked());
    form.CheckBox1.SetChecked(false);
    form.CheckBox1.SetChecked(true);
    EXPECT_EQ(SendMessageW(Control("CheckBox1"), BM_GETCHECK, 0, 0), BST_CHECKED);
  });
  EXPECT_EQ(journal_, Journal({"create", "click", "click"}));
}

// What the error box showed, read by a step of its own message loop.
struct ErrorBox {
  std::string text;
  bool error_icon = false;
  bool cancel_button = false;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, std::size(name));
  // #32770 is the system's window class for dialogs, the message box among them. TRUE goes on to
  // the next window; FALSE ends the search with the handle stored.
  if (std::wstring_view(name) != L"#32770") return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

BOOL CALLBACK FindErrorIcon(HWND child, LPARAM found) {
  const HICON error = LoadIconW(nullptr, IDI_ERROR);
  // Handles can be compared because the system's error icon is shared.
  if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
      reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)) == error) {
    *reinterpret_cast<bool*>(found) = true;
  }
  return TRUE;
}

TEST_F(Win32ApplicationTest, ExceptionGoesToAModalErrorBoxAndTheLoopGoesOn) {
  Create([](TestForm& form) {
    form.on_tick = [&form] {
      // The timer is stopped before the throw. The error box's own loop serves timers too, so
      // further ticks would otherwise throw while the box is up.
      form.Timer1.SetEnabled(false);
      throw Exception("Boom \xE7");
    };
  });
  // Answers the box once it is up (this runs in the box's own loop), then
  // closes the window from the application's loop.
  ErrorBox box;
  bool answered = false;
  Soon answer([&] {
    if (!answered) {
      HWND dialog = nullptr;
      EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&dialog));
      // The box may not be up yet; false asks for another try at the next interval.
      if (dialog == nullptr) return false;
      box.text = TextOf(GetDlgItem(dialog, 0xFFFF));  // the message box's text
      EnumChildWindows(dialog, FindErrorIcon, reinterpret_cast<LPARAM>(&box.error_icon));
      box.cancel_button = GetDlgItem(dialog, IDCANCEL) != nullptr;
      EXPECT_TRUE(IsWindowEnabled(dialog));
      EXPECT_FALSE(IsWindowEnabled(MainWindow())) << "the box is modal";
      SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
      answered = true;
      // The box can close only after this step has returned to its loop. The form is therefore
      // closed by a later call, with `answered` set.
      return false;
    }
    Form().Close();
    return true;
  });
  application_.Run();
  EXPECT_EQ(box.text, "Boom \xE7");
  EXPECT_TRUE(box.error_icon);
  EXPECT_FALSE(box.cancel_button) << "OK alone";
  EXPECT_EQ(journal_, Journal({"create", "tick"}));
}

}  // namespace
}  // namespace halvern::platform
