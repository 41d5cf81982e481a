#include "platform/http/HttpClient.h"

#include "platform/http/DeviceCredentials.h"
#include "platform/http/detail/HttpUrl.h"
#include "text/IntegerText.h"

namespace halvern::platform {

// What every system's client shares. The exchange itself (Perform, the wake
// of a waiting exchange, and the library's Session, which the constructors
// and the destructor need) is the system's: libcurl in posix/HttpClient.cpp,
// WinHTTP in win/HttpClient.cpp.

void HttpClient::Get(const std::string& url, std::string& response) {
  Perform(url, nullptr, response);
}

void HttpClient::Post(const std::string& url, const std::string& body, std::string& response) {
  Perform(url, &body, response);
}

void HttpClient::CheckUrl(const std::string& url) {
  detail::CheckHttpUrl(SplitCredentials(url).url);
}

std::string_view TlsFailureLabel(TlsFailure failure) {
  switch (failure) {
    case TlsFailure::kNotTrusted:
      return "not_trusted";
    case TlsFailure::kPinMismatch:
      return "pin_mismatch";
    case TlsFailure::kNameMismatch:
      return "name_mismatch";
    case TlsFailure::kExpired:
      return "expired";
    case TlsFailure::kNotYetValid:
      return "not_yet_valid";
    case TlsFailure::kHandshake:
      return "handshake";
    case TlsFailure::kNone:
      break;
  }
  return {};
}

std::string FingerprintText(const CertificateFingerprint& fingerprint) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(fingerprint.size() * 3);
  for (const uint8_t byte : fingerprint) {
    if (!text.empty()) text += ':';
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

std::optional<CertificateFingerprint> ParseFingerprint(std::string_view text) {
  CertificateFingerprint fingerprint{};
  size_t digits = 0;
  for (const char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    const int value = HexDigitValue(c);
    if (value < 0 || digits == fingerprint.size() * 2) return std::nullopt;
    fingerprint[digits / 2] = static_cast<uint8_t>(fingerprint[digits / 2] << 4 | value);
    ++digits;
  }
  if (digits != fingerprint.size() * 2) return std::nullopt;
  return fingerprint;
}

HttpClient::HttpClient() : HttpClient(Limits()) {}

HttpClient::HttpClient(Limits limits) : limits_(limits) {}

HttpClient::~HttpClient() = default;

void HttpClient::CloseConnections() {
  session_.reset();
}

void HttpClient::Abort() {
  std::lock_guard lock(running_lock_);
  aborted_ = true;
  abort_.RequestStop();
  if (wake_running_) wake_running_();
}

}  // namespace halvern::platform
