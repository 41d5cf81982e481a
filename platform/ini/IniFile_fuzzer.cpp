// Reads arbitrary file contents through the profile functions, then writes a
// value into them. Reading never fails; a write that succeeds reads back, and
// the values of other keys stay what they were.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ini/IniFile.h"

namespace {

const std::string& FilePath() {
  // Shared memory keeps the many writes off the disk.
  static const std::string path = "/dev/shm/halvern-ini-fuzz-" + std::to_string(getpid()) + ".ini";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using halvern::platform::IniFile;
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  IniFile ini(FilePath());
  const std::string address_before = ini.ReadString("server", "address", "-");
  ini.ReadInteger("server", "active", 0);
  for (const std::string& name : ini.ReadSection("devices")) {
    if (ini.ReadString("devices", name, "").size() > IniFile::kMaxValueLength) std::abort();
  }
  try {
    ini.WriteString("server", "active", "1");
  } catch (const halvern::Exception&) {
    return 0;
  }
  if (ini.ReadString("server", "active", "") != "1") std::abort();
  if (ini.ReadString("server", "address", "-") != address_before) std::abort();
  return 0;
}
