// Reads arbitrary file contents through the profile functions, then writes a
// value into them. Reading never fails; a write that succeeds reads back from
// the object and from the file read afresh, the values of other keys stay
// what they were, and the file keeps its byte-order mark.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ini/IniFile.h"
#include "platform/ini/detail/IniEncoding.h"

namespace {

using halvern::platform::IniFile;

const std::string& FilePath() {
  // Shared memory keeps the many writes off the disk.
  static const std::string path = "/dev/shm/halvern-ini-fuzz-" + std::to_string(getpid()) + ".ini";
  return path;
}

std::string FileBytes() {
  std::ostringstream content;
  content << std::ifstream(FilePath(), std::ios::binary).rdbuf();
  return content.str();
}

// The first bytes of a file that tell its encoding: a UTF-8 or UTF-16 mark.
std::string MarkOf(const std::string& bytes) {
  for (const std::string mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (bytes.starts_with(mark)) return mark;
  }
  return {};
}

struct Values {
  std::string address;
  std::vector<std::string> devices;  // name=value lines

  bool operator==(const Values&) const = default;
};

Values ValuesOf(const IniFile& ini) {
  Values values{ini.ReadString("server", "address", "-"), {}};
  for (const std::string& name : ini.ReadSection("devices")) {
    const std::string value = ini.ReadString("devices", name, "");
    if (value.size() > IniFile::kMaxValueLength) std::abort();
    values.devices.push_back(name + "=" + value);
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << input;
  IniFile ini(FilePath());
  const Values before = ValuesOf(ini);
  ini.ReadInteger("server", "active", 0);
  try {
    ini.WriteString("server", "active", "1");
  } catch (const halvern::Exception&) {
    return 0;
  }
  const IniFile fresh(FilePath());
  // A file without a mark is told apart by its bytes: replacing the one line
  // that UTF-8 forbids can leave it valid UTF-8, to be read as UTF-8 from then
  // on (and replacing its only non-ASCII line, plain ASCII). The values are
  // then read in the other encoding, by design.
  const bool same_encoding = halvern::platform::detail::DecodeIniText(input).encoding ==
                             halvern::platform::detail::DecodeIniText(FileBytes()).encoding;
  for (const IniFile* after : {static_cast<const IniFile*>(&ini), &fresh}) {
    if (after->ReadString("server", "active", "") != "1") std::abort();
    if (same_encoding && after->ReadString("server", "address", "-") != before.address) {
      std::abort();
    }
  }
  if (same_encoding && ValuesOf(fresh) != before) std::abort();
  if (MarkOf(FileBytes()) != MarkOf(input)) std::abort();
  return 0;
}
