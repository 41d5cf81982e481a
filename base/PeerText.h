#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern {

// How much of a peer's text a log line or an error report may carry.
inline constexpr size_t kMaxPeerTextBytes = 300;

// `text`, which came from a peer (a server, a device, a proxy), made fit for a
// log line or an error report: control bytes (below 0x20, and 0x7F) become
// "\xHH" escapes, a backslash becomes "\\", and a text longer than
// `max_bytes` is cut there and ends with " [... N more bytes]". Bytes from
// 0x80 up are kept, so readable UTF-8 and code-page text stay readable.
std::string PeerText(std::string_view text, size_t max_bytes = kMaxPeerTextBytes);

// The same for a peer's text in the local code page, bound for a terminal in
// UTF-8: its bytes whose character is a C1 control (the five bytes
// Windows-1252 leaves unassigned) become escapes too, as C0 controls do.
std::string PeerCodePageText(std::string_view text, size_t max_bytes = kMaxPeerTextBytes);

}  // namespace halvern
