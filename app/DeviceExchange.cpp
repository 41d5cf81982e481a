#include "app/DeviceExchange.h"

#include <algorithm>

namespace halvern::app {

namespace {

using Kind = DeviceOutcome::Kind;

Kind KindOf(platform::HttpFailure failure) {
  switch (failure) {
    case platform::HttpFailure::kTimedOut:
      return Kind::kTimedOut;
    case platform::HttpFailure::kTooLarge:
      return Kind::kTooLarge;
    case platform::HttpFailure::kAborted:
      return Kind::kAborted;
    case platform::HttpFailure::kRefusedUrl:
    case platform::HttpFailure::kUnreachable:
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

// One HTTP client for all the exchanges of the object: its machinery is
// made once, while each exchange still opens a connection of its own.
class HttpExchange : public DeviceExchange {
 public:
  explicit HttpExchange(const platform::HttpClient::Limits& limits)
      : limits_(limits), client_(limits) {}

  DeviceOutcome Exchange(const DeviceRequest& request) override {
    platform::HttpClient::Limits limits = limits_;
    limits.max_body_size = std::min(limits.max_body_size, request.max_body);
    client_.SetLimits(limits);
    DeviceOutcome outcome;
    try {
      if (request.body) {
        client_.Post(request.url, *request.body, outcome.body);
      } else {
        client_.Get(request.url, outcome.body);
      }
      outcome.status = client_.ResponseCode();
    } catch (platform::EHTTPProtocolException& answer) {
      outcome.status = answer.ErrorCode();
      outcome.body = answer.TakeErrorMessage();
    } catch (const platform::EHTTPError& error) {
      outcome.kind = KindOf(error.Failure());
      outcome.reason = ReasonOf(error);
    }
    return outcome;
  }

  // Ends the running exchange and every later one (the program is ending).
  void Abort() override { client_.Abort(); }

 private:
  const platform::HttpClient::Limits limits_;
  platform::HttpClient client_;
};

}  // namespace

std::unique_ptr<DeviceExchange> NewHttpExchange() {
  return std::make_unique<HttpExchange>(platform::HttpClient::Limits());
}

DeviceExchangeFactory HttpExchangeFactory(const platform::HttpClient::Limits& limits) {
  return [limits] { return std::make_unique<HttpExchange>(limits); };
}

}  // namespace halvern::app
