// Round trips and throughput of TSimpleWebSocketClient against an echo
// server on loopback, side by side with a synchronous Boost.Beast client doing
// the same exchange. Our round trip includes the reader thread's hand-over to
// the main thread (Send -> echo -> onDataEvent on the main thread).
//
// Two servers: a Boost.Beast echo server in this process (thread per
// connection; fast enough that the clients are what is measured) and the
// Python websockets echo server of the tests. Each echoes a message either
// as one frame or, for the "Fragmented" cases, in fragments of 64 KiB, so
// that the cost of putting a message together shows beside a whole one.

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "platform/thread/MainThread.h"
#include "websocket/WebSocketClient.h"
#include "testing/PeerProcess.h"

namespace {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using halvern::TSimpleWebSocketClient;
using halvern::platform::MainThread;

constexpr size_t kSmall = 100;
constexpr size_t kLarge = 1024 * 1024;
constexpr size_t kFragment = 64 * 1024;

// An echo server on Boost.Beast: one thread per connection, each message
// written back as one frame, or in frames of `fragment` bytes when that is
// not 0. Stopped and joined at exit.
class BeastEchoServer {
 public:
  explicit BeastEchoServer(size_t fragment)
      : fragment_(fragment), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~BeastEchoServer() {
    // Wakes the blocked accept; the sessions end as their clients closed.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accept_thread_.join();
    for (std::thread& session : sessions_) session.join();
  }
  uint16_t Port() const { return port_; }

 private:
  void AcceptLoop() {
    for (;;) {
      tcp::socket socket(io_);
      beast::error_code error;
      acceptor_.accept(socket, error);
      if (error) return;
      sessions_.emplace_back(
          [s = std::move(socket), f = fragment_]() mutable { Session(std::move(s), f); });
    }
  }
  static void Session(tcp::socket socket, size_t fragment) {
    try {
      beast::websocket::stream<tcp::socket> ws(std::move(socket));
      ws.read_message_max(64 * 1024 * 1024);
      // Fragments only where this server makes them.
      ws.auto_fragment(false);
      ws.accept();
      beast::flat_buffer buffer;
      for (;;) {
        ws.read(buffer);
        ws.text(ws.got_text());
        if (fragment == 0) {
          ws.write(buffer.data());
        } else {
          WriteInFragments(ws, buffer, fragment);
        }
        buffer.consume(buffer.size());
      }
    } catch (...) {
      // The client went away.
    }
  }

  static void WriteInFragments(beast::websocket::stream<tcp::socket>& ws,
                               const beast::flat_buffer& buffer, size_t fragment) {
    const auto* data = static_cast<const char*>(buffer.data().data());
    const size_t size = buffer.size();
    for (size_t at = 0; at < size; at += fragment) {
      const size_t n = std::min(fragment, size - at);
      ws.write_some(at + n == size, asio::buffer(data + at, n));
    }
  }

  size_t fragment_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::vector<std::thread> sessions_;
};

uint16_t BeastPort() {
  static BeastEchoServer server(0);
  return server.Port();
}

uint16_t BeastFragmentingPort() {
  static BeastEchoServer server(kFragment);
  return server.Port();
}

uint16_t PythonPort() {
  static halvern::testing::PeerProcess peer(
      halvern::testing::PeerProcess::Python("websocket/testing/websocket_peer.py"));
  return peer.Port();
}

void HalvernEcho(benchmark::State& state, uint16_t port, size_t size,
                 const std::string& path = "/echo") {
  MainThread::Adopt();
  TSimpleWebSocketClient client;
  std::atomic<size_t> received{0};
  client.onDataEvent = [&](TSimpleWebSocketClient&, const std::string& text) {
    received = text.size();
  };
  client.Connect("ws://127.0.0.1:" + std::to_string(port) + path);
  const std::string message(size, 'x');
  for (auto _ : state) {
    received = 0;
    client.Send(message);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received != size) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("no complete echo within 10 s");
        break;
      }
      MainThread::WaitAndServe(std::chrono::milliseconds(100));
    }
    if (received != size) break;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  client.Close();
}

void BeastEcho(benchmark::State& state, uint16_t port, size_t size,
               const std::string& path = "/echo") {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws.read_message_max(64 * 1024 * 1024);
  ws.handshake("127.0.0.1", path);
  ws.text(true);
  const std::string message(size, 'x');
  beast::flat_buffer buffer;
  for (auto _ : state) {
    ws.write(asio::buffer(message));
    ws.read(buffer);
    if (buffer.size() != size) state.SkipWithError("short echo");
    buffer.consume(buffer.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  ws.close(beast::websocket::close_code::normal);
}

void BM_Halvern_BeastServer_100B(benchmark::State& s) { HalvernEcho(s, BeastPort(), kSmall); }
void BM_Beast_BeastServer_100B(benchmark::State& s) { BeastEcho(s, BeastPort(), kSmall); }
void BM_Halvern_BeastServer_1MiB(benchmark::State& s) { HalvernEcho(s, BeastPort(), kLarge); }
void BM_Beast_BeastServer_1MiB(benchmark::State& s) { BeastEcho(s, BeastPort(), kLarge); }
const std::string kPythonFragmenting = "/echo-fragmented?" + std::to_string(kFragment);

void BM_Halvern_BeastServer_1MiB_Fragmented(benchmark::State& s) {
  HalvernEcho(s, BeastFragmentingPort(), kLarge);
}
void BM_Beast_BeastServer_1MiB_Fragmented(benchmark::State& s) {
  BeastEcho(s, BeastFragmentingPort(), kLarge);
}
void BM_Halvern_PythonServer_100B(benchmark::State& s) { HalvernEcho(s, PythonPort(), kSmall); }
void BM_Beast_PythonServer_100B(benchmark::State& s) { BeastEcho(s, PythonPort(), kSmall); }
void BM_Halvern_PythonServer_1MiB(benchmark::State& s) { HalvernEcho(s, PythonPort(), kLarge); }
void BM_Beast_PythonServer_1MiB(benchmark::State& s) { BeastEcho(s, PythonPort(), kLarge); }
void BM_Halvern_PythonServer_1MiB_Fragmented(benchmark::State& s) {
  HalvernEcho(s, PythonPort(), kLarge, kPythonFragmenting);
}
void BM_Beast_PythonServer_1MiB_Fragmented(benchmark::State& s) {
  BeastEcho(s, PythonPort(), kLarge, kPythonFragmenting);
}

BENCHMARK(BM_Halvern_BeastServer_100B)->UseRealTime();
BENCHMARK(BM_Beast_BeastServer_100B)->UseRealTime();
BENCHMARK(BM_Halvern_BeastServer_1MiB)->UseRealTime();
BENCHMARK(BM_Beast_BeastServer_1MiB)->UseRealTime();
BENCHMARK(BM_Halvern_BeastServer_1MiB_Fragmented)->UseRealTime();
BENCHMARK(BM_Beast_BeastServer_1MiB_Fragmented)->UseRealTime();
BENCHMARK(BM_Halvern_PythonServer_100B)->UseRealTime();
BENCHMARK(BM_Beast_PythonServer_100B)->UseRealTime();
BENCHMARK(BM_Halvern_PythonServer_1MiB)->UseRealTime();
BENCHMARK(BM_Beast_PythonServer_1MiB)->UseRealTime();
BENCHMARK(BM_Halvern_PythonServer_1MiB_Fragmented)->UseRealTime();
BENCHMARK(BM_Beast_PythonServer_1MiB_Fragmented)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
