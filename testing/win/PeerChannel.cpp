#include "testing/detail/PeerChannel.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>

namespace halvern::testing::detail {

namespace {

using Clock = std::chrono::steady_clock;

// The broker answers every command at once; this bound only ends a wait on a
// broker that hangs.
constexpr std::chrono::seconds kAnswerBound{30};
// How long the broker may take to stop a peer: SIGTERM, up to 10 s, SIGKILL,
// then what is left of the peer's output.
constexpr std::chrono::seconds kStopBound{30};
constexpr std::chrono::seconds kConnectBound{10};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(
        std::string("PeerProcess: ") + name +
        " is not set. A test built for Windows has its peers started on the Linux side by "
        "testing/peer_broker.py: run it through scripts/windows/test.sh, which starts the "
        "broker and sets HALVERN_PEER_BROKER and HALVERN_PEER_KEY.");
  }
  return value;
}

uint16_t BrokerPort() {
  const std::string text = Environment("HALVERN_PEER_BROKER");
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || port <= 0 || port > 65535) {
    throw std::runtime_error("PeerProcess: HALVERN_PEER_BROKER is not a port: " + text);
  }
  return static_cast<uint16_t>(port);
}

// `text` as a JSON string; bytes from 0x80 pass as they are (UTF-8).
std::string JsonText(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string Request(const std::string& key, const std::vector<std::string>& argv) {
  std::string request = "{\"key\": " + JsonText(key) + ", \"argv\": [";
  for (size_t i = 0; i < argv.size(); ++i) request += (i > 0 ? ", " : "") + JsonText(argv[i]);
  return request + "]}\n";
}

// Winsock, started for as long as the object lives (WSAStartup counts).
class WinsockUse {
 public:
  WinsockUse() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  }
  ~WinsockUse() { WSACleanup(); }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
};

// A socket that closes itself.
struct OwnedSocket {
  SOCKET handle = INVALID_SOCKET;
  OwnedSocket() = default;
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() {
    if (handle != INVALID_SOCKET) closesocket(handle);
  }
};

timeval TimeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const long long us = left.count() > 0 ? left.count() : 0;
  return timeval{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
}

// The peer runs on the Linux side, started by testing/peer_broker.py; this is
// the test's connection to the broker, which relays the peer's output and
// carries out the test's commands (see the broker for the line protocol).
class BrokerChannel : public PeerChannel {
 public:
  explicit BrokerChannel(const std::vector<std::string>& argv);
  ~BrokerChannel() override;

  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) override;
  void WriteLine(const std::string& line) override;
  void Signal(int signal) override;
  std::optional<int> Wait(std::chrono::milliseconds timeout) override;

 private:
  void Connect(uint16_t port);
  void Send(const std::string& bytes);
  // Handles what the broker sends until `done()` holds; false when the
  // deadline passed or the broker closed the connection first.
  template <class Done>
  bool ReceiveUntil(Clock::time_point deadline, Done done);
  void ReceiveSome(Clock::time_point deadline);
  void Handle(const std::string& message);
  // The broker's answer to the last command: "ok" or "error REASON".
  std::string AwaitAnswer();

  WinsockUse winsock_;
  OwnedSocket socket_;
  std::string received_;
  bool closed_ = false;  // the broker closed the connection

  bool started_ = false;
  std::optional<std::string> failure_;  // why the broker could not start the peer
  std::deque<std::string> lines_;       // the peer's stdout lines not yet read
  bool stdout_ended_ = false;
  std::deque<std::string> answers_;
  bool ended_ = false;
  bool end_reported_ = false;
  std::optional<int> exit_code_;
};

BrokerChannel::BrokerChannel(const std::vector<std::string>& argv) {
  const uint16_t port = BrokerPort();
  const std::string key = Environment("HALVERN_PEER_KEY");
  Connect(port);
  Send(Request(key, argv));
  ReceiveUntil(Clock::now() + kAnswerBound, [&] { return started_ || failure_; });
  if (failure_) throw std::runtime_error("cannot start " + argv[0] + ": " + *failure_);
  if (!started_) throw std::runtime_error("the peer broker did not start " + argv[0]);
}

BrokerChannel::~BrokerChannel() {
  // Closing our end stops the peer; the broker closes its end once the peer is gone.
  shutdown(socket_.handle, SD_SEND);
  ReceiveUntil(Clock::now() + kStopBound, [] { return false; });
}

void BrokerChannel::Connect(uint16_t port) {
  socket_.handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_.handle == INVALID_SOCKET) throw std::runtime_error("PeerProcess: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u_long non_blocking = 1;
  ioctlsocket(socket_.handle, FIONBIO, &non_blocking);
  connect(socket_.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(socket_.handle, &writable);
  fd_set failed = writable;
  timeval bound = TimeLeft(Clock::now() + kConnectBound);
  int error = 0;
  int length = sizeof error;
  if (select(0, nullptr, &writable, &failed, &bound) != 1 ||
      getsockopt(socket_.handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                 &length) != 0 ||
      error != 0) {
    throw std::runtime_error("PeerProcess: cannot reach the peer broker on 127.0.0.1:" +
                             std::to_string(port));
  }
  non_blocking = 0;
  ioctlsocket(socket_.handle, FIONBIO, &non_blocking);
  // Commands and their answers are small lines, each awaited: no batching.
  const BOOL no_delay = TRUE;
  setsockopt(socket_.handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof no_delay);
}

void BrokerChannel::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(socket_.handle, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) throw std::runtime_error("PeerProcess: lost the connection to the peer broker");
    sent += static_cast<size_t>(n);
  }
}

template <class Done>
bool BrokerChannel::ReceiveUntil(Clock::time_point deadline, Done done) {
  while (!done()) {
    if (closed_ || Clock::now() >= deadline) return false;
    ReceiveSome(deadline);
  }
  return true;
}

void BrokerChannel::ReceiveSome(Clock::time_point deadline) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_.handle, &readable);
  timeval bound = TimeLeft(deadline);
  if (select(0, &readable, nullptr, nullptr, &bound) != 1) return;
  char buffer[4096];
  const int n = recv(socket_.handle, buffer, sizeof buffer, 0);
  if (n <= 0) {
    closed_ = true;
    return;
  }
  received_.append(buffer, static_cast<size_t>(n));
  size_t end;
  while ((end = received_.find('\n')) != std::string::npos) {
    const std::string message = received_.substr(0, end);
    received_.erase(0, end + 1);
    Handle(message);
  }
}

void BrokerChannel::Handle(const std::string& message) {
  const size_t space = message.find(' ');
  const std::string word = message.substr(0, space);
  const std::string text = space == std::string::npos ? "" : message.substr(space + 1);
  if (word == "out") {
    lines_.push_back(text);
  } else if (word == "err") {
    // The peer's stderr, where a child's would go: into the test's output.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  } else if (word == "eof") {
    stdout_ended_ = true;
  } else if (word == "exit" || word == "killed") {
    ended_ = true;
    if (word == "exit") exit_code_ = std::atoi(text.c_str());
  } else if (word == "started") {
    started_ = true;
  } else if (word == "failed") {
    failure_ = text;
  } else if (word == "ok" || word == "error") {
    answers_.push_back(message);
  }
}

std::string BrokerChannel::AwaitAnswer() {
  if (!ReceiveUntil(Clock::now() + kAnswerBound, [&] { return !answers_.empty(); })) {
    throw std::runtime_error("PeerProcess: the peer broker did not answer");
  }
  std::string answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::optional<std::string> BrokerChannel::ReadLine(std::chrono::milliseconds timeout) {
  ReceiveUntil(Clock::now() + timeout, [&] { return !lines_.empty() || stdout_ended_; });
  if (lines_.empty()) return std::nullopt;
  std::string line = lines_.front();
  lines_.pop_front();
  return line;
}

void BrokerChannel::WriteLine(const std::string& line) {
  // One "in" command per line the peer will read.
  size_t begin = 0;
  for (;;) {
    const size_t end = line.find('\n', begin);
    Send("in " + line.substr(begin, end == std::string::npos ? end : end - begin) + "\n");
    if (AwaitAnswer() != "ok") throw std::runtime_error("the peer no longer reads its commands");
    if (end == std::string::npos) return;
    begin = end + 1;
  }
}

void BrokerChannel::Signal(int signal) {
  // Like kill(2) on Linux, a signal to a peer that has ended is no failure.
  Send("signal " + std::to_string(signal) + "\n");
  AwaitAnswer();
}

std::optional<int> BrokerChannel::Wait(std::chrono::milliseconds timeout) {
  if (end_reported_) return std::nullopt;
  if (!ReceiveUntil(Clock::now() + timeout, [&] { return ended_; })) return std::nullopt;
  end_reported_ = true;
  return exit_code_;
}

}  // namespace

std::unique_ptr<PeerChannel> OpenPeerChannel(const std::vector<std::string>& argv) {
  return std::make_unique<BrokerChannel>(argv);
}

}  // namespace halvern::testing::detail
