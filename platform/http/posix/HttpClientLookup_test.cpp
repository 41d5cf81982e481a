// Linux only: a device name's address moved between two exchanges, through
// /etc/hosts in a mount namespace of the test's own.
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/http/HttpClient.h"
#include "platform/http/testing/HttpPeer.h"

namespace halvern::platform {
namespace {

constexpr char kDeviceName[] = "device.halvern.test";

// Runs `steps` on a thread of its own whose mount namespace has its own
// /etc/hosts: the file at `hosts` bound over it, so that rewriting `hosts`
// changes what the thread's lookups see. Returns why it could not, or "".
template <typename Steps>
std::string WithHostsFile(const std::filesystem::path& hosts, Steps steps) {
  std::string refusal;
  std::thread([&] {
    // A thread may take a mount namespace of its own (not a user namespace):
    // the threads it starts, such as libcurl's resolver, share it.
    if (::unshare(CLONE_NEWNS) != 0) {
      refusal = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      refusal = std::string("cannot bind a hosts file: ") + std::strerror(errno);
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
      std::filesystem::temp_directory_path() /
      ("halvern-hosts-" + std::to_string(first.Port()));
  MapDeviceName(hosts, "127.0.0.1");
  const std::string url =
      "http://" + std::string(kDeviceName) + ":" + std::to_string(first.Port()) + "/address";

  std::string before, after;
  const std::string refusal = WithHostsFile(hosts, [&] {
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

}  // namespace
}  // namespace halvern::platform
