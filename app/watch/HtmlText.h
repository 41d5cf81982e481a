#pragma once

#include <string>
#include <string_view>

namespace halvern::app::watch {

// The one way text reaches the status page's HTML. `text` is as the bridge
// holds its texts (the local code page, Windows-1252: device names, URLs,
// errors, paths); it is appended to `out` in UTF-8 with "&", "<", ">", '"'
// and "'" written as character references, so that it stays text both
// between tags and inside a quoted attribute value. Control characters (C0
// but tab and line feed, DEL, and the C1 code points that the code page's
// five unassigned bytes stand for) become U+FFFD: HTML has no place for them.
void AppendHtmlText(std::string& out, std::string_view text);
std::string HtmlText(std::string_view text);

// The same for text that is UTF-8 already (file paths, the version); each
// byte sequence that is not UTF-8 (text/UTF8Validator.h) becomes U+FFFD.
void AppendHtmlTextUtf8(std::string& out, std::string_view utf8);

}  // namespace halvern::app::watch
