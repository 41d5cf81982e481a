/*
 * Supplies the events, options, error texts and time bounds that WinHTTP requests are set up with;
 * a failed setup call surfaces as EHTTPError, so callers have no result to test.
 */
#include "platform/http/win/WinHttpHandle.h"

#include <algorithm>
#include <climits>

#include "platform/http/HttpClient.h"
#include "platform/system/win/WideText.h"

namespace halvern::platform::winhttp {

// The event starts unsignalled. With automatic reset one successful wait consumes the signal; a
// manual one stays set for later waits.
Event NewEvent(bool manual_reset) {
  Event event(::CreateEventW(nullptr, manual_reset, FALSE, nullptr));
  if (!event) throw EHTTPError("Unable to set up the HTTP client");
  return event;
}

// WinHTTP's own words for its errors, as the system documents them, so that
// they read alike wherever its DLL carries no texts; other codes are asked of
// the system.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    default:
      // The module goes along because WinHTTP's messages are not in the system's own table.
      return win::SystemErrorText(error, ::GetModuleHandleW(L"winhttp.dll"));
  }
}

void SetOption(HINTERNET handle, DWORD option, DWORD value) {
  if (!::WinHttpSetOption(handle, option, &value, sizeof value)) {
    throw EHTTPError("Unable to set up the HTTP client: " + ErrorText(::GetLastError()));
  }
}

int TimeoutMs(std::chrono::milliseconds limit) {
  // Clamped in 64 bits before narrowing: 0 or -5 becomes 1, and 3000000000 becomes 2147483647
  // instead of wrapping. Zero must not get through, since WinHTTP's timeouts take it as no limit.
  return static_cast<int>(std::clamp<int64_t>(limit.count(), 1, INT_MAX));
}

}  // namespace halvern::platform::winhttp
