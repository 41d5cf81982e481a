#include "platform/http/win/WinHttpRequest.h"

namespace halvern::platform::winhttp {

namespace {

// Whether the request may go out on its connection now: a POST that must
// have a fresh connection has one, and the certificate passes our check.
bool MaySend(HINTERNET request, Exchange& exchange) {
  const SendingGate* gate = exchange.gate.get();
  if (gate == nullptr) return true;
  if (gate->fresh_only && exchange.connections == 0) return false;
  if (!gate->check_certificate) return true;
  try {
    exchange.tls = JudgeCertificate(ServerCertificate(request).get(), *gate, exchange.seen);
  } catch (const std::exception&) {
    exchange.tls = TlsFailure::kNotTrusted;
  }
  return exchange.tls == TlsFailure::kNone;
}

}  // namespace

void CloseOnce(HINTERNET request, Exchange& exchange) {
  if (!exchange.close_claimed.exchange(true)) ::WinHttpCloseHandle(request);
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    ::SetEvent(exchange->closed.get());
    return;
  }
  if (exchange->refused) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      ++exchange->connections;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      // Closing the handle here cancels the request before any byte of it
      // is written to the connection.
      if (!MaySend(handle, *exchange)) {
        exchange->refused = true;
        exchange->error = ERROR_WINHTTP_OPERATION_CANCELLED;
        CloseOnce(handle, *exchange);
        ::SetEvent(exchange->step.get());
      }
      break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      if (info != nullptr && length >= sizeof(DWORD) && *static_cast<DWORD*>(info) > 0) {
        exchange->answer_started = true;
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) {
        exchange->secure_flags = *static_cast<DWORD*>(info);
      }
      // The certificate that failed WinHTTP's check, where WinHTTP still
      // shows it, so that the message can name its fingerprint.
      try {
        if (!exchange->seen) exchange->seen = FingerprintOf(ServerCertificate(handle).get());
      } catch (const std::exception&) {
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->error = 0;
      ::SetEvent(exchange->step.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->error = 0;
      exchange->bytes = length;
      ::SetEvent(exchange->step.get());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      ::SetEvent(exchange->step.get());
      break;
    default:
      break;
  }
}

}  // namespace halvern::platform::winhttp
