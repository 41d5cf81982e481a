#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/http/HttpClient.h"

namespace halvern::app {

// One HTTP exchange with a device, as the relay uses it. The program's
// exchange is a fresh platform::HttpClient (NewHttpExchange); tests and the
// fuzzer put an in-process stand-in here.
//
// Get and Post return normally only for a final 2xx answer, with its body in
// `response`; any other final status raises platform::EHTTPProtocolException,
// every other failure another exception.
class TDeviceExchange {
 public:
  virtual ~TDeviceExchange() = default;
  virtual void Get(const std::string& url, std::string& response) = 0;
  virtual void Post(const std::string& url, const std::string& body, std::string& response) = 0;
  virtual int ResponseCode() const = 0;
};

using DeviceExchangeFactory = std::function<std::unique_ptr<TDeviceExchange>()>;

// A new exchange over the platform's HTTP client with its standard limits.
std::unique_ptr<TDeviceExchange> NewHttpExchange();
// Makes exchanges over the platform's HTTP client with other limits.
DeviceExchangeFactory HttpExchangeFactory(const platform::HttpClient::Limits& limits);

}  // namespace halvern::app
