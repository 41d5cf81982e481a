#pragma once

#include <string>
#include <string_view>

namespace halvern::platform {

// A URL divided into its parts:
//   protocol://[user[:password]@]host[:port]/path/document?query#fragment
// A backslash before the query or fragment first becomes a slash. Protocol is
// the text before "://"; Path runs from the first "/" after the host up to and
// including the last "/" before the query ("/" when there is none); Document
// is what follows that last "/"; Query is the text after the first "?", cut at
// "#"; the fragment is dropped. User name and password are parsed and ignored.
// Port is the text after ":" in the host part, as written (empty when absent).
// An IPv6 literal keeps its brackets in Host: "[::1]".
struct URI {
  std::string Protocol;
  std::string Host;
  std::string Port;
  std::string Path;
  std::string Document;
  std::string Query;

  static URI Split(std::string_view url);
};

// RFC 3986, section 2: every byte of `bytes` but the unreserved characters
// (letters, digits, "-", ".", "_", "~") becomes "%HH", upper-case hex.
std::string EncodeUriComponent(std::string_view bytes);

// Each "%HH" (two hex digits) becomes its byte; any other "%" stays as it is.
std::string DecodePercent(std::string_view text);

}  // namespace halvern::platform
