#include "platform/net/detail/SocketWait.h"

#include <windows.h>

#include "platform/net/detail/SocketCalls.h"
#include "platform/net/win/Overlapped.h"

namespace halvern::platform::detail {

namespace {

// A zero-byte overlapped receive ends when bytes, the peer's end or a failure
// arrive, or when ShutDown cancels it: a wait for input that any thread can end.
bool AwaitReadable(NativeSocket socket, int64_t deadline_ms) {
  WSABUF nothing{0, nullptr};
  WSAOVERLAPPED overlapped{};
  overlapped.hEvent = FreshThreadEvent();
  DWORD got = 0;
  DWORD flags = 0;
  if (WSARecv(socket, &nothing, 1, &got, &flags, &overlapped, nullptr) != 0) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return PollReady(socket, POLLIN, deadline_ms);
    if (error != WSA_IO_PENDING) return true;  // the read that follows reports it
    InputWaitBegun();
  }
  return AwaitOverlapped(socket, overlapped, deadline_ms).finished;
}

// The texts of the errors a connection meets, worded as on the other systems
// so that messages read alike everywhere; the system's own text for the rest.
struct KnownError {
  int code;
  const char* text;
};
constexpr KnownError kKnownErrors[] = {
    {WSAECONNREFUSED, "Connection refused"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
    {WSAENOTCONN, "Transport endpoint is not connected"},
    {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {WSAEINTR, "Interrupted system call"},
    {WSAEACCES, "Permission denied"},
    {WSAEMFILE, "Too many open files"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAHOST_NOT_FOUND, "Name or service not known"},
    {WSATRY_AGAIN, "Temporary failure in name resolution"},
    {WSANO_DATA, "No address associated with hostname"},
    {WSANO_RECOVERY, "Non-recoverable failure in name resolution"},
};

std::string SystemText(int error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (length > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    utf8.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                        nullptr);
  }
  LocalFree(text);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' ||
                           utf8.back() == '.')) {
    utf8.pop_back();
  }
  if (utf8.empty()) return "error " + std::to_string(error);
  return utf8 + " (error " + std::to_string(error) + ")";
}

}  // namespace

int PollOnce(NativeSocket socket, short events, int wait_ms) {
  WSAPOLLFD entry{socket, events, 0};
  return WSAPoll(&entry, 1, wait_ms);
}

// A wait for input is an overlapped receive, which ShutDown on another thread
// ends; WSAPoll is only for what that cannot wait for.
bool WaitReady(NativeSocket socket, short events, int64_t deadline_ms) {
  if ((events & POLLIN) != 0) return AwaitReadable(socket, deadline_ms);
  return PollReady(socket, events, deadline_ms);
}

std::string ErrorText(int error) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == error) return known.text;
  }
  return SystemText(error);
}

}  // namespace halvern::platform::detail
