#pragma once

#include <string_view>

namespace halvern {

// The two ways the program trims text: a view into `text` without the
// characters of one kind at its start and its end (the empty view when
// nothing else is left). Nothing inside the text is touched.

// Without spaces and tabs: what ini files and the proxy settings allow
// around a name or a value; a line break or any other control character
// stays.
std::string_view TrimBlanks(std::string_view text);

// Without every byte up to the space (0x00 to 0x20: the space and the
// control characters), as header lines of the WebSocket handshake are
// trimmed; bytes above 0x7F stay.
std::string_view TrimBlanksAndControls(std::string_view text);

}  // namespace halvern
