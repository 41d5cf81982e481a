#pragma once

#include <string>
#include <string_view>

namespace halvern::platform {

// A URL divided into its parts:
//   protocol://[user[:password]@]host[:port]/path/document?query#fragment
// A backslash before the query or fragment first becomes a slash. `protocol`
// is the text before "://"; `path` runs from the first "/" after the host up
// to and including the last "/" before the query ("/" when there is none);
// `document` is what follows that last "/"; `query` is the text after the
// first "?", cut at "#"; the fragment is dropped. User name and password are
// parsed and ignored. `port` is the text after ":" in the host part, as
// written (empty when absent). An IPv6 literal keeps its brackets in `host`:
// "[::1]".
struct URI {
  std::string protocol;
  std::string host;
  std::string port;
  std::string path;
  std::string document;
  std::string query;

  static URI Split(std::string_view url);
};

// RFC 3986, section 2: every byte of `bytes` but the unreserved characters
// (letters, digits, "-", ".", "_", "~") becomes "%HH", upper-case hex.
std::string EncodeUriComponent(std::string_view bytes);

// Each "%HH" (two hex digits) becomes its byte; any other "%" stays as it is.
std::string DecodePercent(std::string_view text);

}  // namespace halvern::platform
