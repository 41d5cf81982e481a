/*
 * Picks the message text of an exception by its runtime type.
 */
#include "base/Exception.h"

namespace halvern {

std::string MessageOf(const std::exception& error) {
  // Message() returns the whole string, where a reader of what() would stop at a zero byte.
  if (auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return error.what();
}

}  // namespace halvern
