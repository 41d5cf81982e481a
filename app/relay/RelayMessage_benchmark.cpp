// The relay's own work on large bodies, without the network: reading a POST
// request message of 8 MiB of content (about 10.7 MB of text) into the bytes
// that go to the device, and turning a 4 MiB binary answer into the frame
// that goes to the server (UTF-8, masked). A small request beside them shows
// that the large-message path leaves small messages alone.
#include <benchmark/benchmark.h>

#include <random>
#include <variant>
#include <vector>

#include "app/relay/RelayMessage.h"
#include "app/relay/ReplyFrame.h"
#include "platform/crypto/Crypto.h"
#include "websocket/detail/Frame.h"

namespace {

using namespace halvern;
using namespace halvern::app;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

const DeviceTable& Devices() {
  static const DeviceTable devices = [] {
    DeviceTable table;
    table.Add("dev=http://127.0.0.1:8080/api");
    return table;
  }();
  return devices;
}

std::string Message(const std::string& content) {
  return R"({"requestId":"4711","deviceId":"dev","targetUrl":"upload","content":")" + content +
         R"("})";
}

void ReadMessage(benchmark::State& state, const std::string& message) {
  for (auto _ : state) {
    RelayDecision decision = ReadRelayMessage(message, Devices(), 64 << 20);
    if (!std::holds_alternative<RelayJob>(decision)) state.SkipWithError("not a job");
    benchmark::DoNotOptimize(decision);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_ReadRelayMessage_Post8MiB(benchmark::State& state) {
  static const std::string message = Message(platform::EncodeBase64(RandomBytes(8 << 20, 1)));
  ReadMessage(state, message);
}

void BM_ReadRelayMessage_Get(benchmark::State& state) {
  static const std::string message = Message("");
  ReadMessage(state, message);
}

// What the client does with a reply, but for the socket: the frame made a
// piece at a time, each piece masked.
void BM_ReplyFrame_Binary4MiB(benchmark::State& state) {
  static const std::string body = RandomBytes(4 << 20, 2);
  std::vector<char> piece(64 * 1024);
  const websocket::detail::MaskingKey key = {1, 2, 3, 4};
  for (auto _ : state) {
    state.PauseTiming();
    std::string taken = body;  // the frame takes the device's body
    state.ResumeTiming();
    ReplyText frame("4711", 200, std::move(taken));
    uint64_t offset = 0;
    while (const size_t count = frame.NextPiece(piece.data(), piece.size())) {
      websocket::detail::ApplyMask(reinterpret_cast<uint8_t*>(piece.data()), count, key, offset);
      offset += count;
    }
    benchmark::DoNotOptimize(offset);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_ReadRelayMessage_Post8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRelayMessage_Get);
BENCHMARK(BM_ReplyFrame_Binary4MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
