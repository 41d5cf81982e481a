#include "platform/net/detail/NameLookup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/Format.h"

namespace halvern::platform::detail {

namespace {

// One lookup on its helper thread, shared with the waiter for as long as
// either needs it.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;  // guarded by mutex, like the two results
  int error = 0;
  AddressList addresses;
};

addrinfo Hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  return hints;
}

void Resolve(const std::shared_ptr<PendingLookup>& lookup, const std::string& host,
             const std::string& service) {
  // Only addresses of the families this machine has; the loopback address
  // alone does not count, so numeric addresses are taken as they are (below).
  const addrinfo hints = Hints(AI_ADDRCONFIG);
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  std::lock_guard lock(lookup->mutex);
  lookup->error = error;
  lookup->addresses.reset(found);
  lookup->done = true;
  lookup->changed.notify_all();
}

std::chrono::steady_clock::time_point TimePointOf(int64_t ms) {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

LookupResult LookUp(const std::string& host, uint16_t port, int64_t deadline_ms, StopToken stop) {
  StartSockets();
  const std::string service = std::to_string(port);
  const addrinfo numeric_hints = Hints(AI_NUMERICHOST);
  addrinfo* numeric = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &numeric_hints, &numeric) == 0) {
    return {AddressList(numeric), ""};
  }
  auto lookup = std::make_shared<PendingLookup>();
  std::thread(Resolve, lookup, host, service).detach();
  // Made before the lock is taken: a stop already requested runs it here.
  const StopCallback wake(stop, [&lookup] {
    std::lock_guard lock(lookup->mutex);
    lookup->changed.notify_all();
  });
  std::unique_lock lock(lookup->mutex);
  lookup->changed.wait_until(lock, TimePointOf(deadline_ms),
                             [&] { return lookup->done || stop.StopRequested(); });
  if (!lookup->done) {
    if (stop.StopRequested()) return {nullptr, "the attempt was given up"};
    return {nullptr, "no answer from the name lookup in time"};
  }
  if (lookup->error != 0) {
    return {nullptr, Format("host not found (%s)", {LookupErrorText(lookup->error)})};
  }
  return {std::move(lookup->addresses), ""};
}

}  // namespace halvern::platform::detail
