#include "platform/net/win/Overlapped.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/net/detail/SocketWait.h"

namespace halvern::platform::detail {

namespace {

class ThreadEvent {
 public:
  ThreadEvent() : event_(WSACreateEvent()) {}
  ~ThreadEvent() { WSACloseEvent(event_); }
  ThreadEvent(const ThreadEvent&) = delete;
  ThreadEvent& operator=(const ThreadEvent&) = delete;
  WSAEVENT Fresh() {
    WSAResetEvent(event_);
    return event_;
  }

 private:
  WSAEVENT event_;
};

std::atomic<void (*)()> input_wait_hook{nullptr};

}  // namespace

void SetInputWaitHook(void (*hook)()) {
  input_wait_hook = hook;
}

void InputWaitBegun() {
  if (auto* hook = input_wait_hook.load()) hook();
}

WSAEVENT FreshThreadEvent() {
  thread_local ThreadEvent event;
  return event.Fresh();
}

DWORD WaitMsUntil(int64_t deadline_ms) {
  if (deadline_ms == kNoDeadline) return INFINITE;
  return static_cast<DWORD>(std::clamp<int64_t>(deadline_ms - NowMs(), 0, INFINITE - 1));
}

Completion AwaitOverlapped(NativeSocket socket, WSAOVERLAPPED& overlapped, int64_t deadline_ms) {
  bool cancelled = false;
  if (WaitForSingleObject(overlapped.hEvent, WaitMsUntil(deadline_ms)) != WAIT_OBJECT_0) {
    CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
    cancelled = true;
  }
  DWORD bytes = 0;
  DWORD flags = 0;
  if (WSAGetOverlappedResult(socket, &overlapped, &bytes, TRUE, &flags)) return {true, bytes, 0};
  const int error = WSAGetLastError();
  if (cancelled && error == WSA_OPERATION_ABORTED) return {false, 0, 0};
  return {true, bytes, error};
}

}  // namespace halvern::platform::detail
