#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/http/HttpClient.h"

namespace halvern::platform::detail {

// Sets one option of an easy handle; raises EHTTPError when libcurl refuses it.
template <typename T>
void SetOption(CURL* handle, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(handle, option, value);
  if (rc != CURLE_OK) {
    throw EHTTPError("Unable to set up the HTTP client: " + std::string(curl_easy_strerror(rc)));
  }
}

}  // namespace halvern::platform::detail
