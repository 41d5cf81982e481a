#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/URI.h"

namespace halvern::websocket::detail {

// The opening handshake of RFC 6455, section 4, as this client speaks it.

inline constexpr std::string_view kNotAValidServer =
    "URL is not from an valid websocket server, not a valid response header found";
inline constexpr std::string_view kUnexpectedAccept =
    "Unexpected return key on Sec-WebSocket-Accept in handshake";

// How much of an answer the client reads before it gives up on the server:
// the bytes of its lines with their line ends, and its lines.
inline constexpr size_t kMaxAnswerBytes = 64 * 1024;
inline constexpr size_t kMaxAnswerLines = 100;
inline constexpr std::string_view kAnswerTooLong =
    "The WebSocket handshake answer exceeds %d bytes or %d lines";

// Counts the lines of an answer as they are read.
class AnswerBound {
 public:
  // Counts `line` (read without its line end); raises ESimpleWebSocketError
  // kAnswerTooLong once the answer has passed either bound.
  void Add(std::string_view line);

 private:
  size_t bytes_ = 0;
  size_t lines_ = 0;
};

// The lines of the request, in order, the last one empty; each goes out as
// one line write. The target is path, document, "?" and query: the "?" is
// always there. `host` is the Host line's value; `key` the Sec-WebSocket-Key.
std::vector<std::string> HandshakeRequestLines(const platform::URI& uri, std::string_view host,
                                               std::string_view key);

// A new Sec-WebSocket-Key: base64 of 16 secure random bytes from 0 to 254.
std::string GenerateKey();

// The Sec-WebSocket-Accept answer a server must give for `key` (section 4.2.2).
std::string AcceptFor(std::string_view key);

// The value of the first line whose name (the text before its first ":")
// equals `name` ignoring case, trimmed; empty when there is none.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name);

// Checks the answer's lines (trimmed, status line first) against what an
// upgrade must say (section 4.1), with the leniency the servers in the field
// rely on: an HTTP/1.0 status line passes.
//   - An HTTP/1.1 status other than 101 raises Exception with the status line
//     from its ninth character on.
//   - No lines at all raise Exception (there is no status line to read).
//   - Connection not exactly "upgrade" or Upgrade not "websocket" (ignoring
//     case) answer false.
//   - An accept value other than `expected_accept`, also an empty or missing
//     one, raises Exception kUnexpectedAccept.
bool ValidateHandshake(const std::vector<std::string>& lines, std::string_view expected_accept);

}  // namespace halvern::websocket::detail
