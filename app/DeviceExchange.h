#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/HttpClient.h"

namespace halvern::app {

// What the relay asks of a device: a GET of `url`, or a POST of `body` when it
// holds one, and how many bytes the answer's body may have.
struct DeviceRequest {
  std::string url;
  std::optional<std::string> body;
  size_t max_body = 0;
};

// How an exchange with a device ended. Every end is a value: a device that
// fails is an outcome like one that answers.
struct DeviceOutcome {
  enum class Kind {
    kAnswered,     // a final answer: `status` and `body` as the device sent them
    kUnreachable,  // not resolved, refused, dropped, a broken answer
    kTimedOut,     // a time limit passed
    kTooLarge,     // the body was over the cap
    kAborted,      // the exchange was aborted (the program is ending)
  };
  Kind kind = Kind::kAnswered;
  int status = 0;
  std::string body;
  // For the failures: why, in a few words ("Couldn't connect to server").
  std::string reason;
};

// HTTP exchanges with devices, one at a time, as the relay uses them: the
// relay engine keeps one object per worker thread for all of its requests.
// The program's exchanges run over platform::HttpClient (NewHttpExchange);
// tests and the fuzzer put an in-process stand-in here.
//
// Threads: Exchange runs on one thread; Abort may be called from any other
// thread meanwhile and makes a running or later Exchange end as kAborted soon.
class DeviceExchange {
 public:
  virtual ~DeviceExchange() = default;
  // The request must be one that platform::HttpClient::CheckUrl accepts.
  virtual DeviceOutcome Exchange(const DeviceRequest& request) = 0;
  virtual void Abort() {}
};

using DeviceExchangeFactory = std::function<std::unique_ptr<DeviceExchange>()>;

// A new exchange over the platform's HTTP client with its standard limits.
std::unique_ptr<DeviceExchange> NewHttpExchange();
// Makes exchanges over the platform's HTTP client with other limits; the
// request's body cap applies when it is the smaller.
DeviceExchangeFactory HttpExchangeFactory(const platform::HttpClient::Limits& limits);

}  // namespace halvern::app
