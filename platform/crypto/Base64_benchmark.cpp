// Throughput of the base64 decoder on the content of a large POST (8 MiB of
// bytes, about 10.7 MB of text), the request path's largest single step.
#include <benchmark/benchmark.h>

#include <random>

#include "platform/crypto/Crypto.h"

namespace {

const std::string& EncodedBody() {
  static const std::string text = [] {
    std::mt19937 random(3);
    std::string body(8 << 20, '\0');
    for (char& c : body) c = static_cast<char>(random());
    return halvern::platform::EncodeBase64(body);
  }();
  return text;
}

void BM_DecodeBase64_8MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halvern::platform::DecodeBase64(EncodedBody()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EncodedBody().size()));
}

BENCHMARK(BM_DecodeBase64_8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
