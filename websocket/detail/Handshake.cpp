/*
 * Builds the client's upgrade request and judges the server's answer. The key from GenerateKey
 * goes out through HandshakeRequestLines, and AcceptFor of that same key gives the value
 * ValidateHandshake must be handed. AnswerBound limits the answer while it is being read, before
 * there is a full list of lines to validate, and holds the only state kept between calls.
 */
#include "websocket/detail/Handshake.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/Exception.h"
#include "base/Format.h"
#include "platform/crypto/Crypto.h"
#include "text/Trim.h"
#include "websocket/WebSocketError.h"

namespace halvern::websocket::detail {

namespace {

// Section 1.3: the GUID appended to the key before hashing.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Sizes are compared first because std::equal reads as many characters from `b` as `a` has. The
// casts matter because std::tolower is undefined for negative char values.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Status line checks: only an HTTP/1.1 answer other than 101 is refused here.
void CheckStatusLine(const std::vector<std::string>& lines) {
  if (lines.empty()) throw Exception("List index out of bounds (0)");
  const std::string& status = lines.front();
  if (status.find("HTTP/1.1 101") == std::string::npos &&
      status.find("HTTP/1.1") != std::string::npos) {
    // The line contains "HTTP/1.1", so it has at least eight characters and substr cannot fail.
    // "HTTP/1.1 403 Forbidden" gives " 403 Forbidden", leading space included.
    throw Exception(status.substr(8));
  }
}

}  // namespace

void AnswerBound::Add(std::string_view line) {
  // The 2 stands for the line end. Counting comes before the test, so the line that crosses a
  // bound raises, and so does a later one.
  bytes_ += line.size() + 2;
  ++lines_;
  if (bytes_ > kMaxAnswerBytes || lines_ > kMaxAnswerLines) {
    throw ESimpleWebSocketError(Format(kAnswerTooLong, {static_cast<int64_t>(kMaxAnswerBytes),
                                                        static_cast<int64_t>(kMaxAnswerLines)}));
  }
}

std::vector<std::string> HandshakeRequestLines(const platform::URI& uri, std::string_view host,
                                               std::string_view key) {
  const std::string target = uri.path + uri.document + "?" + uri.query;
  return {
      Format("GET %s HTTP/1.1", {target}),
      Format("Host: %s", {host}),
      "User-Agent: Korrin WebSocket Simple Client",
      "Connection: keep-alive, Upgrade",
      "Upgrade: WebSocket",
      "Sec-WebSocket-Version: 13",
      Format("Sec-WebSocket-Key: %s", {key}),
      "",
  };
}

std::string GenerateKey() {
  std::string bytes(16, '\0');
  for (char& byte : bytes) byte = static_cast<char>(platform::RandomByteBelow255());
  return platform::EncodeBase64(bytes);
}

std::string AcceptFor(std::string_view key) {
  std::string keyed(key);
  keyed += kAcceptGuid;
  // The hash covers the key's base64 text, not its decoded bytes. The 20-byte digest encodes to 28
  // characters.
  const std::array<uint8_t, 20> digest = platform::Sha1(keyed);
  return platform::EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    // A line without a colon, such as a usual status line, is no header.
    if (colon == std::string::npos) continue;
    if (EqualsIgnoringCase(std::string_view(line).substr(0, colon), name)) {
      return std::string(TrimBlanksAndControls(std::string_view(line).substr(colon + 1)));
    }
  }
  return "";
}

bool ValidateHandshake(const std::vector<std::string>& lines, std::string_view expected_accept) {
  CheckStatusLine(lines);
  // These checks come before the accept value, so an answer that is no upgrade returns false even
  // when its accept value is missing. The whole value must match: "Upgrade, keep-alive" fails.
  if (!EqualsIgnoringCase(HeaderValue(lines, "Connection"), "upgrade")) return false;
  if (!EqualsIgnoringCase(HeaderValue(lines, "upgrade"), "websocket")) return false;
  // Compared exactly, since case carries meaning in base64.
  if (HeaderValue(lines, "Sec-WebSocket-Accept") == expected_accept) return true;
  throw Exception(std::string(kUnexpectedAccept));
}

}  // namespace halvern::websocket::detail
