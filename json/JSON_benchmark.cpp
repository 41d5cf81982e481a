// ParseJSON and Text side by side with RapidJSON and nlohmann/json on a
// request message and on three standard documents. Our parser reads each
// document as the relay would, converted from UTF-8 to the local code page;
// the peers read the UTF-8 original (nlohmann refuses code-page bytes). Bytes
// per second are counted on each parser's own input, so compare documents by
// time per iteration.
//
// The documents are read from $HALVERN_BENCH_DATA, else from the shared
// bench-data folder beside the repository.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <cstdio>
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
    document.utf8 = content.str();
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
  Bytes(state, text.size());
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
  size_t size = 0;
  for (auto _ : state) {
    std::string text = root->Text();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  Bytes(state, size);
}

void BM_Write_RapidJSON(benchmark::State& state, const std::string& name) {
  rapidjson::Document document;
  document.Parse(Load(name).utf8.c_str());
  size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  Bytes(state, size);
}

void BM_Write_Nlohmann(benchmark::State& state, const std::string& name) {
  const auto document = nlohmann::json::parse(Load(name).utf8);
  size_t size = 0;
  for (auto _ : state) {
    std::string text = document.dump();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  Bytes(state, size);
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
