#include "app/devices/DeviceExchange.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "text/TextCase.h"

namespace halvern::app {

namespace {

using Kind = DeviceOutcome::Kind;
using platform::HttpClient;

Kind KindOf(platform::HttpFailure failure) {
  switch (failure) {
    case platform::HttpFailure::kTimedOut:
      return Kind::kTimedOut;
    case platform::HttpFailure::kTooLarge:
      return Kind::kTooLarge;
    case platform::HttpFailure::kAborted:
      return Kind::kAborted;
    case platform::HttpFailure::kTls:
      return Kind::kTlsFailed;
    case platform::HttpFailure::kRefusedUrl:
    case platform::HttpFailure::kUnreachable:
      break;
  }
  return Kind::kUnreachable;
}

// The part of the client's message after its URL: "failed: <curl's words>",
// or for https what failed ("the certificate is not trusted (sha256 ...)").
std::string ReasonOf(const platform::EHTTPError& error) {
  const std::string& message = error.Message();
  constexpr std::string_view kFailed = " failed: ";
  if (error.Failure() == platform::HttpFailure::kTls) {
    const size_t at = message.find(kFailed);
    if (at != std::string::npos) return message.substr(at + kFailed.size());
  }
  const size_t at = message.rfind(": ");
  return at == std::string::npos ? message : message.substr(at + 2);
}

// The HTTP clients of the devices that keep connections, one per device,
// shared by the exchanges of one factory. A client is taken out for an
// exchange and given back after it, so no two exchanges ever share one; the
// relay asks each device one request at a time, so a device's client is
// there when its next request comes (else the exchange makes another).
//
// Threads: every function may be called from any thread.
class KeptConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // The device's client, with the connection it kept; a new one when it has
  // none. Closes the connections idle beyond their device's keep-alive.
  std::unique_ptr<HttpClient> Take(const DeviceRequest& request, const HttpClient::Limits& limits) {
    std::unique_ptr<HttpClient> client;
    std::vector<std::unique_ptr<HttpClient>> expired;  // closed after the lock is released
    {
      std::lock_guard lock(lock_);
      const auto now = Clock::now();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (now - it->second.since > std::chrono::seconds(it->second.keep_alive_seconds)) {
          expired.push_back(std::move(it->second.client));
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
      const auto found = idle_.find(LowerCaseText(request.device));
      if (found != idle_.end()) {
        client = std::move(found->second.client);
        idle_.erase(found);
      }
    }
    if (!client) client = std::make_unique<HttpClient>(limits);
    client->SetConnectionPolicy(request.connection);
    return client;
  }

  // Gives the client back after its exchange. `generation` is Generation()
  // as it was when the client was taken: one taken before CloseAll goes.
  void Give(const DeviceRequest& request, std::unique_ptr<HttpClient> client, uint64_t generation) {
    std::unique_ptr<HttpClient> replaced;
    std::lock_guard lock(lock_);
    if (generation != generation_) return;
    Idle& idle = idle_[LowerCaseText(request.device)];
    replaced = std::move(idle.client);
    idle = {std::move(client), Clock::now(), request.connection.keep_alive_seconds};
  }

  uint64_t Generation() {
    std::lock_guard lock(lock_);
    return generation_;
  }

  // Closes every kept connection; those of running exchanges close when
  // their exchange ends.
  void CloseAll() {
    std::map<std::string, Idle> closing;
    {
      std::lock_guard lock(lock_);
      ++generation_;
      closing.swap(idle_);
    }
  }

 private:
  struct Idle {
    std::unique_ptr<HttpClient> client;
    Clock::time_point since;
    int keep_alive_seconds = 0;
  };

  std::mutex lock_;
  std::map<std::string, Idle> idle_;  // guarded by lock_; by LowerCaseText(device)
  uint64_t generation_ = 0;           // guarded by lock_
};

// One HTTP client for the exchanges with devices that keep no connection:
// its machinery is made once, while each exchange opens a connection of its
// own. A device that keeps connections is asked through its client from
// `kept`.
class HttpExchange : public DeviceExchange {
 public:
  HttpExchange(const HttpClient::Limits& limits, std::shared_ptr<KeptConnections> kept)
      : limits_(limits), client_(limits), kept_(std::move(kept)) {}

  DeviceOutcome Exchange(const DeviceRequest& request) override {
    HttpClient::Limits limits = limits_;
    limits.max_body_size = std::min(limits.max_body_size, request.max_body);
    if (request.connection.keep_alive_seconds <= 0) {
      client_.SetConnectionPolicy(request.connection);
      return Run(client_, limits, request);
    }
    const uint64_t generation = kept_->Generation();
    std::unique_ptr<HttpClient> client = kept_->Take(request, limits);
    if (!Running(client.get())) {
      DeviceOutcome aborted;
      aborted.kind = Kind::kAborted;
      return aborted;
    }
    DeviceOutcome outcome = Run(*client, limits, request);
    if (Running(nullptr) && outcome.kind != Kind::kAborted) {
      kept_->Give(request, std::move(client), generation);
    }
    return outcome;
  }

  // Ends the running exchange and every later one (the program is ending),
  // and closes the kept connections.
  void Abort() override {
    {
      std::lock_guard lock(lock_);
      aborted_ = true;
      if (running_ != nullptr) running_->Abort();
    }
    client_.Abort();
    kept_->CloseAll();
  }

  void CloseKeptConnections() override { kept_->CloseAll(); }

 private:
  // Notes the kept client that runs now (nullptr: none), for Abort; false
  // once aborted.
  bool Running(HttpClient* client) {
    std::lock_guard lock(lock_);
    running_ = client;
    return !aborted_;
  }

  static DeviceOutcome Run(HttpClient& client, const HttpClient::Limits& limits,
                           const DeviceRequest& request) {
    client.SetLimits(limits);
    DeviceOutcome outcome;
    try {
      if (request.body) {
        client.Post(request.url, *request.body, outcome.body);
      } else {
        client.Get(request.url, outcome.body);
      }
      outcome.status = client.ResponseCode();
    } catch (platform::EHTTPProtocolException& answer) {
      outcome.status = answer.ErrorCode();
      outcome.body = answer.TakeErrorMessage();
    } catch (const platform::EHTTPError& error) {
      outcome.kind = KindOf(error.Failure());
      outcome.reason = ReasonOf(error);
      outcome.tls = error.Tls();
    }
    outcome.new_connections = client.NewConnections();
    outcome.reused_connection = client.ReusedConnection();
    outcome.certificate = client.SeenCertificate();
    return outcome;
  }

  const HttpClient::Limits limits_;
  HttpClient client_;
  const std::shared_ptr<KeptConnections> kept_;
  std::mutex lock_;
  HttpClient* running_ = nullptr;  // guarded by lock_: the kept client in use
  bool aborted_ = false;           // guarded by lock_
};

}  // namespace

std::unique_ptr<DeviceExchange> NewHttpExchange() {
  return std::make_unique<HttpExchange>(HttpClient::Limits(), std::make_shared<KeptConnections>());
}

DeviceExchangeFactory HttpExchangeFactory(const HttpClient::Limits& limits) {
  return [limits, kept = std::make_shared<KeptConnections>()] {
    return std::make_unique<HttpExchange>(limits, kept);
  };
}

}  // namespace halvern::app
