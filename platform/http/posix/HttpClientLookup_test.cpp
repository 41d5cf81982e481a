// Linux only: a device name's address moved between two exchanges, through
// /etc/hosts in a mount namespace of the test's own; a name server that never
// answers, through /etc/resolv.conf likewise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/http/HttpClient.h"
#include "platform/http/testing/HttpPeer.h"

namespace halvern::platform {
namespace {

constexpr char kDeviceName[] = "device.halvern.test";

// Runs `steps` on a thread of its own whose mount namespace has its own
// `system_file` (/etc/hosts, /etc/resolv.conf): the file at `file` bound over
// it, so that rewriting `file` changes what the thread's lookups see.
// Returns why it could not, or "".
template <typename Steps>
std::string WithSystemFile(const char* system_file, const std::filesystem::path& file,
                           Steps steps) {
  std::string refusal;
  std::thread([&] {
    // A thread may take a mount namespace of its own (not a user namespace):
    // the threads it starts, such as libcurl's resolver, share it.
    if (::unshare(CLONE_NEWNS) != 0) {
      refusal = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(file.c_str(), system_file, nullptr, MS_BIND, nullptr) != 0) {
      refusal = std::string("cannot bind a file over ") + system_file + ": " + std::strerror(errno);
      return;
    }
    steps();
  }).join();
  return refusal;
}

// Writes the hosts file in place (the bind mount holds its inode).
void MapDeviceName(const std::filesystem::path& hosts, const std::string& address) {
  std::ofstream(hosts, std::ios::trunc) << address << " " << kDeviceName << "\n";
}

TEST(HttpClientLookupTest, ADeviceWhoseNameMovesToAnotherAddressIsReachedThere) {
  testing::HttpPeer first("127.0.0.1", 0);
  ASSERT_NE(first.Port(), 0) << "the first device did not start";
  testing::HttpPeer second("127.0.0.2", first.Port());
  ASSERT_NE(second.Port(), 0) << "the second device did not start on 127.0.0.2";
  const std::filesystem::path hosts =
      std::filesystem::temp_directory_path() / ("halvern-hosts-" + std::to_string(first.Port()));
  MapDeviceName(hosts, "127.0.0.1");
  const std::string url =
      "http://" + std::string(kDeviceName) + ":" + std::to_string(first.Port()) + "/address";

  std::string before, after;
  const std::string refusal = WithSystemFile("/etc/hosts", hosts, [&] {
    HttpClient client;  // one client, as a relay worker keeps it
    client.Get(url, before);
    MapDeviceName(hosts, "127.0.0.2");
    client.Get(url, after);
  });
  std::filesystem::remove(hosts);
  if (!refusal.empty()) GTEST_SKIP() << refusal << " (needs root)";
  EXPECT_EQ(before, "127.0.0.1");
  EXPECT_EQ(after, "127.0.0.2");
}

// A name server that reads every question and never answers: the device's
// lookup is given up at the connection's bound, and the request fails as
// timed out, naming the lookup, instead of waiting out the resolver's own
// timeouts and attempts (a minute here).
TEST(HttpClientLookupTest, ANameServerThatNeverAnswersIsGivenUpAtTheConnectionsBound) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(silent);
    GTEST_SKIP() << "no name server port of our own: " << reason
                 << " (needs root and a network namespace)";
  }
  const std::filesystem::path resolv =
      std::filesystem::temp_directory_path() / ("halvern-resolv-" + std::to_string(::getpid()));
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
  HttpClient::Limits limits;
  limits.connect_timeout = std::chrono::milliseconds(1000);
  std::optional<HttpFailure> failure;
  std::string message;
  const std::string refusal = WithSystemFile("/etc/resolv.conf", resolv, [&] {
    HttpClient client(limits);
    std::string response;
    try {
      client.Get("http://silent.halvern.test:8080/x", response);
    } catch (const EHTTPError& error) {
      failure = error.Failure();
      message = error.Message();
    }
  });
  ::close(silent);
  std::filesystem::remove(resolv);
  if (!refusal.empty()) GTEST_SKIP() << refusal << " (needs root)";
  EXPECT_EQ(failure, HttpFailure::kTimedOut);
  EXPECT_EQ(message,
            "HTTP request to http://silent.halvern.test:8080/x failed: Resolving "
            "silent.halvern.test timed out after 1000 ms");
}

}  // namespace
}  // namespace halvern::platform
