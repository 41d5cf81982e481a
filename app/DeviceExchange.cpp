#include "app/DeviceExchange.h"

#include <algorithm>
#include <mutex>

namespace halvern::app {

namespace {

using Kind = TDeviceOutcome::Kind;

Kind KindOf(platform::THttpFailure failure) {
  switch (failure) {
    case platform::THttpFailure::kTimedOut:
      return Kind::kTimedOut;
    case platform::THttpFailure::kTooLarge:
      return Kind::kTooLarge;
    case platform::THttpFailure::kAborted:
      return Kind::kAborted;
    case platform::THttpFailure::kRefusedUrl:
    case platform::THttpFailure::kUnreachable:
      break;
  }
  return Kind::kUnreachable;
}

// The part of the client's message after its URL: "failed: <curl's words>".
std::string ReasonOf(const platform::EHTTPError& error) {
  const std::string& message = error.Message();
  const size_t at = message.rfind(": ");
  return at == std::string::npos ? message : message.substr(at + 2);
}

class HttpExchange : public TDeviceExchange {
 public:
  explicit HttpExchange(const platform::HttpClient::Limits& limits) : limits_(limits) {}

  TDeviceOutcome Exchange(const TDeviceRequest& request) override {
    platform::HttpClient::Limits limits = limits_;
    limits.max_body_size = std::min(limits.max_body_size, request.max_body);
    {
      std::lock_guard lock(lock_);
      client_ = std::make_unique<platform::HttpClient>(limits);
      if (aborted_) client_->Abort();
    }
    TDeviceOutcome outcome;
    try {
      if (request.body) {
        client_->Post(request.url, *request.body, outcome.body);
      } else {
        client_->Get(request.url, outcome.body);
      }
      outcome.status = client_->ResponseCode();
    } catch (platform::EHTTPProtocolException& answer) {
      outcome.status = answer.ErrorCode();
      outcome.body = answer.TakeErrorMessage();
    } catch (const platform::EHTTPError& error) {
      outcome.kind = KindOf(error.Failure());
      outcome.reason = ReasonOf(error);
    }
    return outcome;
  }

  // An abort that comes before Exchange has made its client is remembered.
  void Abort() override {
    std::lock_guard lock(lock_);
    aborted_ = true;
    if (client_) client_->Abort();
  }

 private:
  const platform::HttpClient::Limits limits_;
  std::mutex lock_;
  bool aborted_ = false;  // guarded by lock_
  // Set under lock_ by the exchange's thread, which alone uses it otherwise.
  std::unique_ptr<platform::HttpClient> client_;
};

}  // namespace

std::unique_ptr<TDeviceExchange> NewHttpExchange() {
  return std::make_unique<HttpExchange>(platform::HttpClient::Limits());
}

DeviceExchangeFactory HttpExchangeFactory(const platform::HttpClient::Limits& limits) {
  return [limits] { return std::make_unique<HttpExchange>(limits); };
}

}  // namespace halvern::app
