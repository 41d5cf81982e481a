#pragma once

#include <cstddef>
#include <string_view>

namespace halvern::platform {

// Writes `bytes` to the process's standard error, all of them, in as few
// writes as the system takes (one, unless the stream takes less at a time),
// so that what one call writes is not split among the writes of other
// threads where the system writes it whole. Any thread. When there is
// nowhere to write (no standard error, a closed pipe, a write error), the
// rest is lost and the caller goes on: this never throws and never waits for
// more than the system's write does.
void WriteAllToStandardError(std::string_view bytes);

namespace detail {

// This system's part of WriteAllToStandardError: one write of the start of
// `bytes` to standard error. Returns how many bytes it wrote, 0 when it
// could write none (no standard error, a closed pipe, an error). A write cut
// short by a signal is tried again.
size_t WriteSomeToStandardError(std::string_view bytes);

}  // namespace detail

}  // namespace halvern::platform
