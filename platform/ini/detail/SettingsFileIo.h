#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::platform::detail {

// Paths are the program's text; on Windows they are UTF-8 and go to the
// system's "W" functions as UTF-16.

// The bytes of the file at `path`, or nothing when it does not exist (its
// folder included). Raises EIniFileError when it exists but cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// The file that writing `path` must replace: `path` itself, or, when it is a
// symbolic link, the file the link leads to (through further links), so that
// the links stay. Raises EIniFileError for a loop of links. On Windows the
// system resolves the link (GetFinalPathNameByHandleW), so the file it leads
// to must exist: a link to a missing file raises EIniFileError there, where
// Linux creates the file.
std::string ReplacementTarget(const std::string& path);

// Replaces the file at `path` (no symbolic link) by `bytes` atomically: a
// temporary file beside it, written, flushed to disk, given the old file's
// permission bits and renamed over it. Raises EIniFileError, with
// `shown_path` in its message, when the file or its folder refuses; the old
// file stays then, byte for byte. On Windows: flushed with FlushFileBuffers,
// given the old file's hidden, system and archive attributes and moved over
// it with MoveFileExW (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
// its access rights are those it inherits from the folder, not the old
// file's; a read-only file is refused.
void ReplaceFileBytes(const std::string& path, std::string_view bytes,
                      const std::string& shown_path);

}  // namespace halvern::platform::detail
