#include "app/DeviceExchange.h"

#include "platform/http/HttpClient.h"

namespace halvern::app {

namespace {

class HttpExchange : public TDeviceExchange {
 public:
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
  return std::make_unique<HttpExchange>();
}

}  // namespace halvern::app
