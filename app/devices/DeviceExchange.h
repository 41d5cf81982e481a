#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/HttpClient.h"

namespace halvern::app {

// What the relay asks of a device: a GET of `url`, or a POST of `body` when it
// holds one, and how many bytes the answer's body may have; which device it
// is (its table name) and how its connections are made (its section).
struct DeviceRequest {
  std::string url;
  std::optional<std::string> body;
  size_t max_body = 0;
  std::string device;
  platform::ConnectionPolicy connection;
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
    kTlsFailed,    // https: the certificate check or the handshake failed (`tls` says which)
  };
  Kind kind = Kind::kAnswered;
  int status = 0;
  std::string body;
  // For the failures: why, in a few words ("Couldn't connect to server").
  std::string reason;
  platform::TlsFailure tls = platform::TlsFailure::kNone;
  // Connections the exchange opened, and whether it used a kept one.
  int new_connections = 0;
  bool reused_connection = false;
  // https: the fingerprint of the certificate the device showed on a new
  // connection, trusted or not.
  std::optional<platform::CertificateFingerprint> certificate{};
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
  // Any thread: closes the connections kept for the devices' next requests
  // (the bridge was stopped). Running exchanges go on.
  virtual void CloseKeptConnections() {}
};

using DeviceExchangeFactory = std::function<std::unique_ptr<DeviceExchange>()>;

// A new exchange over the platform's HTTP client with its standard limits,
// keeping connections (for the devices whose policy asks for it) of its own.
std::unique_ptr<DeviceExchange> NewHttpExchange();
// Makes exchanges over the platform's HTTP client with these limits (the
// request's body cap applies when it is the smaller). The exchanges of one
// factory share the connections kept to the devices that keep them: one
// HTTP client per such device, taken by whichever exchange asks that device
// (the relay asks a device one request at a time) and given back after,
// closed when idle beyond the device's keep-alive (looked at whenever a
// device is asked), by CloseKeptConnections, on Abort, and when the factory
// and its last exchange are gone. Devices that keep no connection use the
// exchange's own client, a fresh connection each time.
DeviceExchangeFactory HttpExchangeFactory(
    const platform::HttpClient::Limits& limits = platform::HttpClient::Limits());

}  // namespace halvern::app
