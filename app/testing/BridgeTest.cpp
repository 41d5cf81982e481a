#include "app/testing/BridgeTest.h"

#include <algorithm>
#include <thread>

#include "platform/thread/MainThread.h"

namespace halvern::app::testing {

TForm2& OpenWindow(platform::TApplication& application, const std::string& path,
                   DeviceExchangeFactory new_exchange) {
  application.CreateForm([&](platform::TApplication& app) {
    return std::make_unique<TForm2>(app, path, new_exchange);
  });
  auto& form = static_cast<TForm2&>(*application.MainForm());
  // The tests read the documented schedule; the spread has tests of its own.
  form.FRetrySchedule = RetrySchedule::Exact();
  return form;
}

bool ServeUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLineWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::MainThread::WaitAndServe(std::chrono::milliseconds(10));
  }
  return true;
}

void Tick(TForm2& form) {
  form.Timer1Timer(&form.Timer1);
  AwaitOutcome(form);
}

void AwaitOutcome(TForm2& form) {
  EXPECT_TRUE(ServeUntil([&] { return !form.FClient->Connecting(); }))
      << "the attempt delivered no outcome";
}

std::string AwaitLine(PeerProcess& server, std::string_view prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kLineWait;
  while (std::chrono::steady_clock::now() < deadline) {
    platform::MainThread::ServePending();
    if (auto line = server.ReadLine(std::chrono::milliseconds(5));
        line && line->starts_with(prefix)) {
      return line->substr(prefix.size());
    }
  }
  return {};
}

std::string NextLine(PeerProcess& server) {
  return server.ReadLine(kLineWait).value_or("(no line)");
}

std::vector<std::string> Reconnection(PeerProcess& server) {
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) lines.push_back(NextLine(server));
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string ReplyOf(const std::string& line) {
  constexpr std::string_view kPrefix = "REPLY ";
  if (!line.starts_with(kPrefix)) return "(not a reply: " + line + ")";
  std::string bytes;
  for (size_t i = kPrefix.size(); i + 1 < line.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

void RunWhile(platform::TApplication& application, const std::function<void()>& drive) {
  std::thread driver([&] {
    try {
      drive();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    platform::MainThread::Synchronize([&] { application.MainForm()->Close(); });
  });
  application.Run();
  driver.join();
}

}  // namespace halvern::app::testing
