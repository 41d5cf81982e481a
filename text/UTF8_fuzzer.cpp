// Feeds arbitrary bytes through both conversions. Every input must convert
// without fault, the code-page output is never longer than its input, and
// text in the code page survives the trip through UTF-8 unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/UTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string code_page = halvern::Utf8ToCodePage(input);
  if (code_page.size() > input.size()) std::abort();
  if (halvern::Utf8ToCodePage(halvern::CodePageToUtf8(input)) != input) std::abort();
  if (halvern::Utf8ToCodePage(halvern::CodePageToUtf8(code_page)) != code_page) std::abort();
  return 0;
}
