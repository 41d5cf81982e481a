#include "platform/toolkit/testing/win32/WindowPicture.h"

// GDI+ needs what the lean <windows.h> leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <memory>

#include "platform/toolkit/win32/CodePageText.h"

namespace halvern::platform::testing {

namespace {

// GDI+ from its start to its end.
class GdiPlus {
 public:
  GdiPlus() {
    Gdiplus::GdiplusStartupInput input;
    ok_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiPlus() {
    if (ok_) Gdiplus::GdiplusShutdown(token_);
  }
  bool Ok() const { return ok_; }

 private:
  ULONG_PTR token_ = 0;
  bool ok_ = false;
};

// The PNG encoder's class id, found by its MIME type.
bool PngEncoder(CLSID& encoder) {
  UINT count = 0;
  UINT size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
  auto buffer = std::make_unique<unsigned char[]>(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
  if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring_view(codecs[i].MimeType) == L"image/png") {
      encoder = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::string& file) {
  RECT frame{};
  if (!IsWindowVisible(window) || !GetWindowRect(window, &frame)) return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // The screen's pixels where the window is: what the user sees.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  bool saved = false;
  if (copied) {
    GdiPlus gdi_plus;
    CLSID png{};
    if (gdi_plus.Ok() && PngEncoder(png)) {
      Gdiplus::Bitmap picture(bitmap, nullptr);
      const std::wstring path = ToWide(file);
      saved = picture.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
  }
  DeleteObject(bitmap);
  return saved;
}

}  // namespace halvern::platform::testing
