#pragma once

// One WinHTTP request with its status callback, for the Windows device HTTP
// client (win/HttpClient.cpp): what the callback hands back of each
// asynchronous step, and the waits for it, each bounded by the exchange's
// deadline and ended by Abort's event.
// clang-format off
#include <winsock2.h>  // before windows.h, as Winsock wants
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/http/HttpClient.h"
#include "platform/http/win/CertificateGate.h"
#include "platform/http/win/WinHttpHandle.h"

namespace halvern::platform::winhttp {

using Clock = std::chrono::steady_clock;

constexpr DWORD kReadSize = 65536;
// How long a closed request may take to say it is done with its callback.
constexpr DWORD kCloseWaitMs = 10000;

// What one asynchronous step of the request hands back through the status
// callback. The callback runs on WinHTTP's threads and writes the fields
// before it sets `step`; the exchange's thread reads them after its wait on
// `step`, which orders the two (the counters, which it also reads after a
// wait that timed out, are atomic). The object lives until WinHTTP says the
// request handle is closing (`closed`), since a callback may come until then.
struct Exchange {
  Event step = NewEvent(false);
  Event closed = NewEvent(true);
  DWORD error = 0;   // of a failed step; 0 when it succeeded
  DWORD bytes = 0;   // read by the last WinHttpReadData
  std::shared_ptr<const SendingGate> gate;  // null: every request may go
  std::atomic<int> connections{0};          // opened for this request (CONNECTED_TO_SERVER)
  std::atomic<bool> answer_started{false};  // a byte of the answer arrived
  // Set by the callback that refused to let the request go out and closed
  // its handle; nothing else of the callback's counts after it.
  std::atomic<bool> refused{false};
  std::atomic<bool> close_claimed{false};      // whoever sets it closes the handle
  TlsFailure tls = TlsFailure::kNone;          // why the certificate was refused
  std::optional<CertificateFingerprint> seen;  // the device's certificate, when known
  DWORD secure_flags = 0;                      // of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE
  char buffer[kReadSize];
};

// Closes the request's handle unless the other side (the exchange's thread
// or the callback) already did.
void CloseOnce(HINTERNET request, Exchange& exchange);

// The status callback of every request: fills its Exchange and sets its
// step; at SENDING_REQUEST refuses a request its SendingGate does not let go.
void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length);

// How an exchange ended without a final answer.
struct Failure {
  HttpFailure kind;
  DWORD error = 0;
};

// One request handle with its callback state. Every wait is bounded by the
// exchange's deadline and ends at once when `abort` is set.
class Request {
 public:
  // `gate` may be null.
  Request(HINTERNET connection, const std::wstring& method, const std::wstring& target, bool secure,
          std::shared_ptr<const SendingGate> gate, HANDLE abort, Clock::time_point deadline)
      : exchange_(std::make_unique<Exchange>()), abort_(abort), deadline_(deadline) {
    exchange_->gate = std::move(gate);
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (secure ? WINHTTP_FLAG_SECURE : 0);
    handle_ = ::WinHttpOpenRequest(connection, method.c_str(), target.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (handle_ == nullptr) throw EHTTPError("Unable to set up the HTTP client");
    auto context = reinterpret_cast<DWORD_PTR>(exchange_.get());
    called_back_ =
        ::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) &&
        ::WinHttpSetStatusCallback(
            handle_, &OnStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
            0) != WINHTTP_INVALID_STATUS_CALLBACK;
    if (!called_back_) {
      Close();
      throw EHTTPError("Unable to set up the HTTP client");
    }
  }
  ~Request() { Close(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET Get() const { return handle_; }
  Exchange& State() { return *exchange_; }

  // Waits for the step that `started` began (its call's result); nothing
  // when it succeeded.
  std::optional<Failure> Await(BOOL started) {
    if (!started) return Failure{HttpFailure::kUnreachable, ::GetLastError()};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
    const HANDLE events[] = {abort_, exchange_->step.get()};
    switch (::WaitForMultipleObjects(2, events, FALSE, wait)) {
      case WAIT_OBJECT_0:
        return Failure{HttpFailure::kAborted};
      case WAIT_OBJECT_0 + 1:
        if (exchange_->refused) {
          return Failure{HttpFailure::kTls, ERROR_WINHTTP_OPERATION_CANCELLED};
        }
        if (exchange_->error == 0) return std::nullopt;
        return Failure{exchange_->error == ERROR_WINHTTP_TIMEOUT ? HttpFailure::kTimedOut
                                                                 : HttpFailure::kUnreachable,
                       exchange_->error};
      default:
        return Failure{HttpFailure::kTimedOut, ERROR_WINHTTP_TIMEOUT};
    }
  }

 private:
  // Closing cancels a running step; the state is freed once WinHTTP is done
  // with it, or left to the system if it never says so.
  void Close() {
    if (handle_ == nullptr) return;
    CloseOnce(handle_, *exchange_);
    handle_ = nullptr;
    if (called_back_ &&
        ::WaitForSingleObject(exchange_->closed.get(), kCloseWaitMs) != WAIT_OBJECT_0) {
      (void)exchange_.release();
    }
  }

  std::unique_ptr<Exchange> exchange_;
  HANDLE abort_;
  Clock::time_point deadline_;
  HINTERNET handle_ = nullptr;
  bool called_back_ = false;  // whether WinHTTP calls OnStatus for the handle
};

}  // namespace halvern::platform::winhttp
