#include "platform/http/HttpClient.h"

#include "platform/http/DeviceCredentials.h"
#include "platform/http/detail/HttpUrl.h"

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

void HttpClient::Abort() {
  std::lock_guard lock(running_lock_);
  aborted_ = true;
  if (running_ != nullptr) WakeExchange(running_);
}

}  // namespace halvern::platform
