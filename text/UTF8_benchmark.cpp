// Throughput of both conversions, and of the UTF-8 check every received text
// message passes, on a typical request message and on a large mixed
// Windows-1252 text; the reply path's conversion on large ASCII and binary
// bodies.
#include <benchmark/benchmark.h>

#include <random>

#include "text/UTF8.h"
#include "text/UTF8Validator.h"

namespace {

const std::string& RequestMessage() {
  static const std::string message =
      R"({"requestId":"0000004711","deviceId":"cam1","targetUrl":"/cgi-bin/snapshot.cgi?channel=1&subtype=0",)"
      R"("content":"","user":"operador","note":"portao principal"})";
  return message;
}

// 1 MiB of text in the code page: mostly ASCII words with accented letters,
// punctuation from 0x80-0x9F and symbols, as Portuguese device texts carry.
const std::string& MixedCodePageText() {
  static const std::string text = [] {
    std::mt19937 random(42);
    std::string out;
    out.reserve(1 << 20);
    const std::string words[] = {
        "porta ",  "c\xE2mera ", "a\xE7\xE3o ", "\x93texto\x94 ", "\x80 10 ", "configura\xE7\xE3o ",
        "n\xE3o ", "ol\xE1 ",    "ok ",         "\x96 "};
    while (out.size() < (1u << 20)) out += words[random() % 10];
    out.resize(1 << 20);
    return out;
  }();
  return text;
}

void BM_Utf8ToCodePage_Request(benchmark::State& state) {
  const std::string utf8 = halvern::CodePageToUtf8(RequestMessage());
  for (auto _ : state) benchmark::DoNotOptimize(halvern::Utf8ToCodePage(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

void BM_CodePageToUtf8_Request(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halvern::CodePageToUtf8(RequestMessage()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RequestMessage().size()));
}

void BM_Utf8ToCodePage_Mixed1MiB(benchmark::State& state) {
  const std::string utf8 = halvern::CodePageToUtf8(MixedCodePageText());
  for (auto _ : state) benchmark::DoNotOptimize(halvern::Utf8ToCodePage(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

void BM_CodePageToUtf8_Mixed1MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halvern::CodePageToUtf8(MixedCodePageText()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MixedCodePageText().size()));
}

void BM_IsValidUtf8_Request(benchmark::State& state) {
  const std::string utf8 = halvern::CodePageToUtf8(RequestMessage());
  for (auto _ : state) benchmark::DoNotOptimize(halvern::IsValidUtf8(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

void BM_IsValidUtf8_Mixed1MiB(benchmark::State& state) {
  const std::string utf8 = halvern::CodePageToUtf8(MixedCodePageText());
  for (auto _ : state) benchmark::DoNotOptimize(halvern::IsValidUtf8(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

// 4 MiB bodies as devices send them: text that is all ASCII, and binary
// data (a snapshot) whose bytes are spread over all 256 values, so about half
// of them widen to two or three bytes.
const std::string& AsciiBody() {
  static const std::string body = [] {
    std::string out(4 << 20, ' ');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(' ' + (i * 31) % 95);
    return out;
  }();
  return body;
}

const std::string& BinaryBody() {
  static const std::string body = [] {
    std::mt19937 random(7);
    std::string out(4 << 20, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  }();
  return body;
}

// The reply path's conversion: a body appended to a frame as UTF-8.
void AppendBody(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::string frame = "      4711200";
    halvern::AppendCodePageToUtf8(body, frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_AppendCodePageToUtf8_Ascii4MiB(benchmark::State& state) {
  AppendBody(state, AsciiBody());
}

void BM_AppendCodePageToUtf8_Binary4MiB(benchmark::State& state) {
  AppendBody(state, BinaryBody());
}

// The reverse lookup as a plain linear search, measured beside the table.
void BM_ReverseLookup_LinearScan(benchmark::State& state) {
  uint32_t code_point = 0x20AC;
  for (auto _ : state) {
    int found = -1;
    for (int b = 0; b < 256; ++b) {
      if (halvern::CodePageTable[b] == code_point) {
        found = b;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
    code_point = code_point == 0x20AC ? 0xE7 : 0x20AC;
  }
}

void BM_ReverseLookup_Table(benchmark::State& state) {
  uint32_t code_point = 0x20AC;
  for (auto _ : state) {
    benchmark::DoNotOptimize(halvern::CodePageByteOf(code_point));
    code_point = code_point == 0x20AC ? 0xE7 : 0x20AC;
  }
}

BENCHMARK(BM_Utf8ToCodePage_Request);
BENCHMARK(BM_CodePageToUtf8_Request);
BENCHMARK(BM_Utf8ToCodePage_Mixed1MiB);
BENCHMARK(BM_CodePageToUtf8_Mixed1MiB);
BENCHMARK(BM_AppendCodePageToUtf8_Ascii4MiB);
BENCHMARK(BM_AppendCodePageToUtf8_Binary4MiB);
BENCHMARK(BM_IsValidUtf8_Request);
BENCHMARK(BM_IsValidUtf8_Mixed1MiB);
BENCHMARK(BM_ReverseLookup_LinearScan);
BENCHMARK(BM_ReverseLookup_Table);

}  // namespace

BENCHMARK_MAIN();
