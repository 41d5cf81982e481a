// ParseJSON and Text side by side with RapidJSON and nlohmann/json on a
// request message and on three standard documents. Our parser reads each
// document as the relay would, converted from UTF-8 to the local code page;
// the peers read the UTF-8 original (nlohmann refuses code-page bytes). Bytes
// per second are counted on the UTF-8 original for every library and for
// parsing and writing alike, so that the figures of one document compare as
// the times do.
//
// ParseJSON takes whole numbers only within 32 bits and refuses larger ones
// (twitter.json holds 64-bit ids). Every such integer is therefore given a
// ".0" in the text that all three parsers read, so that it is read as a
// float by each of them.
//
// The documents are read from $HALVERN_BENCH_DATA, else from the shared
// bench-data folder beside the repository.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "json/JSON.h"
#include "json/JSONParser.h"
#include "text/UTF8.h"

namespace {

using halvern::ParseJSON;

constexpr const char* kRequest =
    R"({"requestId":"0000004711","deviceId":"camera-portao","targetUrl":"/cgi-bin/snapshot.cgi?channel=1&subtype=0","content":"eyJtb2RlIjoxfQ=="})";

std::string DataDirectory() {
  if (const char* dir = std::getenv("HALVERN_BENCH_DATA")) return dir;
  return HALVERN_SOURCE_DIR "/../shared/bench-data";
}

// Appends ".0" to every integer outside the 32-bit range (outside strings).
std::string WidenLargeIntegers(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {  // copy the string whole
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      out.append(text, i, end + 1 - i);
      i = end + 1;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && std::strchr("0123456789.eE+-", text[end]) != nullptr) ++end;
    const std::string number = text.substr(i, end - i);
    out += number;
    if (number.find_first_of(".eE") == std::string::npos) {
      const long long value = std::strtoll(number.c_str(), nullptr, 10);
      if (number.size() > 11 || value > INT32_MAX || value < INT32_MIN) out += ".0";
    }
    i = end;
  }
  return out;
}

struct Document {
  std::string utf8;       // as the peers read it
  std::string code_page;  // as ParseJSON reads it
};

const Document& Load(const std::string& name) {
  static std::map<std::string, Document> documents;
  auto found = documents.find(name);
  if (found != documents.end()) return found->second;
  Document document;
  if (name == "request") {
    document.utf8 = kRequest;
  } else {
    std::ifstream file(DataDirectory() + "/" + name, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s/%s\n", DataDirectory().c_str(), name.c_str());
      std::exit(1);
    }
    std::ostringstream content;
    content << file.rdbuf();
    document.utf8 = WidenLargeIntegers(content.str());
  }
  document.code_page = halvern::Utf8ToCodePage(document.utf8);
  return documents.emplace(name, std::move(document)).first->second;
}

void Bytes(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// --- parse -----------------------------------------------------------------

void BM_Parse_Halvern(benchmark::State& state, const std::string& name) {
  const std::string& text = Load(name).code_page;
  for (auto _ : state) benchmark::DoNotOptimize(ParseJSON(text));
  Bytes(state, Load(name).utf8.size());
}

void BM_Parse_RapidJSON(benchmark::State& state, const std::string& name) {
  const std::string& text = Load(name).utf8;
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    benchmark::DoNotOptimize(document.HasParseError());
  }
  Bytes(state, text.size());
}

void BM_Parse_Nlohmann(benchmark::State& state, const std::string& name) {
  const std::string& text = Load(name).utf8;
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  Bytes(state, text.size());
}

// --- write -----------------------------------------------------------------

void BM_Write_Halvern(benchmark::State& state, const std::string& name) {
  const auto root = ParseJSON(Load(name).code_page);
  for (auto _ : state) benchmark::DoNotOptimize(root->Text());
  Bytes(state, Load(name).utf8.size());
}

void BM_Write_RapidJSON(benchmark::State& state, const std::string& name) {
  rapidjson::Document document;
  document.Parse(Load(name).utf8.c_str());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(std::string(buffer.GetString(), buffer.GetSize()));
  }
  Bytes(state, Load(name).utf8.size());
}

void BM_Write_Nlohmann(benchmark::State& state, const std::string& name) {
  const auto document = nlohmann::json::parse(Load(name).utf8);
  for (auto _ : state) benchmark::DoNotOptimize(document.dump());
  Bytes(state, Load(name).utf8.size());
}

// --- member access on the request -----------------------------------------

const char* const kMembers[] = {"requestId", "deviceId", "targetUrl", "content"};

void BM_GetMemberValue_Halvern(benchmark::State& state) {
  const auto root = ParseJSON(Load("request").code_page);
  const halvern::Variant missing(std::string{});
  for (auto _ : state) {
    for (const char* member : kMembers)
      benchmark::DoNotOptimize(root->GetMemberValue(member, missing));
  }
}

void BM_GetMemberValue_RapidJSON(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(Load("request").utf8.c_str());
  for (auto _ : state) {
    for (const char* member : kMembers) {
      auto found = document.FindMember(member);
      benchmark::DoNotOptimize(std::string(found->value.GetString()));
    }
  }
}

void BM_GetMemberValue_Nlohmann(benchmark::State& state) {
  const auto document = nlohmann::json::parse(Load("request").utf8);
  for (auto _ : state) {
    for (const char* member : kMembers) {
      benchmark::DoNotOptimize(document.value(member, std::string()));
    }
  }
}

void RegisterAll() {
  for (const std::string name : {"request", "twitter.json", "citm_catalog.json", "canada.json"}) {
    benchmark::RegisterBenchmark(("Parse/Halvern/" + name).c_str(), BM_Parse_Halvern, name);
    benchmark::RegisterBenchmark(("Parse/RapidJSON/" + name).c_str(), BM_Parse_RapidJSON, name);
    benchmark::RegisterBenchmark(("Parse/Nlohmann/" + name).c_str(), BM_Parse_Nlohmann, name);
    benchmark::RegisterBenchmark(("Write/Halvern/" + name).c_str(), BM_Write_Halvern, name);
    benchmark::RegisterBenchmark(("Write/RapidJSON/" + name).c_str(), BM_Write_RapidJSON, name);
    benchmark::RegisterBenchmark(("Write/Nlohmann/" + name).c_str(), BM_Write_Nlohmann, name);
  }
  benchmark::RegisterBenchmark("GetMemberValue/Halvern/request", BM_GetMemberValue_Halvern);
  benchmark::RegisterBenchmark("GetMemberValue/RapidJSON/request", BM_GetMemberValue_RapidJSON);
  benchmark::RegisterBenchmark("GetMemberValue/Nlohmann/request", BM_GetMemberValue_Nlohmann);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
