#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "testing/PeerProcess.h"

namespace halvern::testing {
namespace {

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) old_ = old;
    _putenv_s(name.c_str(), value.c_str());
  }
  ~ScopedEnvironment() { _putenv_s(name_.c_str(), old_.c_str()); }

 private:
  std::string name_;
  std::string old_;
};

// Without the broker a test fails at once with the reason, instead of hanging.
TEST(PeerChannelTest, WithoutTheBrokerATestFailsAndSaysWhy) {
  const struct {
    const char* port;
    const char* expected;
  } cases[] = {
      {"", "HALVERN_PEER_BROKER is not set"},  // an empty value removes it
      {"http", "HALVERN_PEER_BROKER is not a port: http"},
      {"70000", "HALVERN_PEER_BROKER is not a port: 70000"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment broker("HALVERN_PEER_BROKER", c.port);
    try {
      PeerProcess peer({"/bin/true"});
      ADD_FAILURE() << "started without a broker: " << c.port;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace halvern::testing
