// How long the bridge takes to start with a large device table: the main
// window is created on the headless backend and loads a settings file of N
// devices (reading the file, filling the device table, showing its lines),
// then one device lookup by a name in another letter case.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/uHalvernClient.h"
#include "platform/toolkit/headless/HeadlessApplication.h"

namespace halvern::app {
namespace {

// A settings file of `devices` devices in a fresh folder, removed afterwards.
class LargeSettings {
 public:
  explicit LargeSettings(int devices) {
    char pattern[] = "/tmp/halvern-startup-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::ofstream file(Path(), std::ios::binary);
    file << "[devices]\r\n";
    for (int i = 0; i < devices; ++i) {
      file << "camera" << i << "=http://10.0." << i / 250 % 256 << "." << i % 250 + 1
           << ":8080/api\r\n";
    }
    file << "[server]\r\naddress=127.0.0.1\r\nactive=0\r\n";
  }
  ~LargeSettings() { std::filesystem::remove_all(folder_); }

  std::string Path() const { return folder_ + "/HalvernClient.ini"; }

 private:
  std::string folder_;
};

void BM_StartWithDevices(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const LargeSettings settings(devices);
  const std::string last = "CAMERA" + std::to_string(devices - 1);
  for (auto _ : state) {
    std::ostringstream out;
    platform::HeadlessApplication application(out, out);
    application.CreateForm([&](platform::TApplication& app) {
      return std::make_unique<TForm2>(app, settings.Path());
    });
    auto& form = static_cast<TForm2&>(*application.MainForm());
    benchmark::DoNotOptimize(form.FDevices->BaseUrlOf(last));
    state.PauseTiming();
    state.counters["loaded"] = static_cast<double>(form.FDevices->Count());
    application.DestroyMainForm();
    state.ResumeTiming();
  }
  state.counters["devices"] = devices;
}
BENCHMARK(BM_StartWithDevices)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvern::app

BENCHMARK_MAIN();
