#include "app/DeviceExchange.h"

namespace halvern::app {

namespace {

class HttpExchange : public TDeviceExchange {
 public:
  explicit HttpExchange(const platform::HttpClient::Limits& limits) : client_(limits) {}
  void Get(const std::string& url, std::string& response) override { client_.Get(url, response); }
  void Post(const std::string& url, const std::string& body, std::string& response) override {
    client_.Post(url, body, response);
  }
  int ResponseCode() const override { return client_.ResponseCode(); }

 private:
  platform::HttpClient client_;
};

}  // namespace

std::unique_ptr<TDeviceExchange> NewHttpExchange() {
  return std::make_unique<HttpExchange>(platform::HttpClient::Limits());
}

DeviceExchangeFactory HttpExchangeFactory(const platform::HttpClient::Limits& limits) {
  return [limits] { return std::make_unique<HttpExchange>(limits); };
}

}  // namespace halvern::app
