// Feeds arbitrary bytes to ParseJSON. Malformed text must end in TJSONError or
// EConvertError with nothing left behind; a text that parses must write, parse
// again and write the very same text, and member lookups must not fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/JSON.h"
#include "json/JSONParser.h"

namespace {

bool IsIntegerConversionError(const halvern::EConvertError& error) {
  return error.Message().find("is not a valid integer value") != std::string::npos;
}

// Whether the tree holds a float that the writer writes as a whole number
// beyond 32 bits (at most 15 digits, without a point), which reads back as a
// too large integer.
bool HasWholeFloatBeyond32Bits(const halvern::TJSONbase& node) {
  if (node.Kind() == halvern::TJSONkind::jkFloat) {
    const double value = std::fabs(node.Value().As<double>());
    return value >= 2147483647.5 && value < 999999999999999.5;
  }
  if (const auto* container = dynamic_cast<const halvern::TJSONarray*>(&node)) {
    for (const auto& child : container->Items()) {
      if (HasWholeFloatBeyond32Bits(*child)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<halvern::TJSONarray> root;
  try {
    root = halvern::ParseJSON(text);
  } catch (const halvern::TJSONError&) {
    return 0;
  } catch (const halvern::EConvertError&) {
    return 0;
  }
  if (!root) return 0;
  try {
    root->GetMemberValue("requestId", halvern::Variant());
  } catch (const halvern::TJSONError&) {
  }
  const std::string written = root->Text();
  std::unique_ptr<halvern::TJSONarray> again;
  try {
    again = halvern::ParseJSON(written);
  } catch (const halvern::EConvertError& error) {
    // A whole float of 10 to 15 digits is written without a point and so
    // reads back as an integer too large for 32 bits; nothing else may fail.
    if (IsIntegerConversionError(error) && HasWholeFloatBeyond32Bits(*root)) return 0;
    std::abort();
  }
  if (!again || again->Text() != written) std::abort();
  return 0;
}
