/*
 * Checks the handshake from request to verdict: the lines sent for split URLs, the random key, the
 * accept value derived from a key, header lookup, the judging of whole answers and the limits on
 * their size. The answers form a table in which each row expects either a returned bool or a
 * raised message. kAccept, the accept value of the RFC's sample key, is shared by the rows, so no
 * row depends on a random key.
 */
#include "websocket/detail/Handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "platform/crypto/Crypto.h"

namespace halvern::websocket::detail {
namespace {

using Lines = std::vector<std::string>;

TEST(HandshakeRequestTest, LinesForTheBridgeUrl) {
  const platform::URI uri = platform::URI::Split("ws://server:7001?devices=a,b");
  // Comparing the whole list also pins the order and the closing empty line. The URL has no path,
  // yet the target starts with "/"; the host is passed separately and appears as given, port
  // included.
  EXPECT_EQ(HandshakeRequestLines(uri, "server:7001", "KEY"),
            (Lines{"GET /?devices=a,b HTTP/1.1", "Host: server:7001",
                   "User-Agent: Korrin WebSocket Simple Client", "Connection: keep-alive, Upgrade",
                   "Upgrade: WebSocket", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: KEY",
                   ""}));
}

TEST(HandshakeRequestTest, TargetAlwaysCarriesTheQuestionMark) {
  const std::pair<const char*, const char*> table[] = {
      {"wss://server/ws", "GET /ws? HTTP/1.1"},
      {"ws://server/a/b/c?x=1#top", "GET /a/b/c?x=1 HTTP/1.1"},
      {"ws://server", "GET /? HTTP/1.1"},
  };
  for (const auto& [url, first_line] : table) {
    EXPECT_EQ(HandshakeRequestLines(platform::URI::Split(url), "server", "K").front(), first_line)
        << url;
  }
}

TEST(GenerateKeyTest, SixteenRandomBytesBelowFF) {
  const std::string first = GenerateKey();
  // 16 bytes are five groups of three and one byte over, so base64 takes six groups of four
  // characters and the last ends in "==".
  EXPECT_EQ(first.size(), 24u);
  EXPECT_EQ(first.substr(22), "==");
  EXPECT_NE(GenerateKey(), first);
  // 1000 keys hold 16000 bytes. If 0xFF were possible, about 62 of them would have that value.
  for (int i = 0; i < 1000; ++i) {
    const std::string bytes = platform::DecodeBase64(GenerateKey());
    ASSERT_EQ(bytes.size(), 16u);
    for (char byte : bytes) ASSERT_NE(static_cast<uint8_t>(byte), 0xFF);
  }
}

TEST(GenerateKeyTest, AcceptValueOfTheRfcExample) {
  EXPECT_EQ(AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HandshakeHelpersTest, HeaderValueFindsTheFirstNameIgnoringCase) {
  // Two lines match "upgrade": the first wins, its value trimmed, and the later "other" is
  // ignored.
  const Lines lines = {"HTTP/1.1 101 x", "UPGRADE:  websocket ", "upgrade: other", "X : y"};
  EXPECT_EQ(HeaderValue(lines, "upgrade"), "websocket");
  EXPECT_EQ(HeaderValue(lines, "X"), "");  // the name is not trimmed
  EXPECT_EQ(HeaderValue(lines, "Missing"), "");
}

const char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. `valid` is not looked at when `raised` is set.
struct AnswerCase {
  const char* name;
  Lines lines;
  bool valid;              // when nothing is raised
  const char* raised;      // the message of a raised Exception, or null
};

class ValidateHandshakeCases : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ValidateHandshakeCases, AnswersOrRaises) {
  const AnswerCase& c = GetParam();
  if (c.raised == nullptr) {
    EXPECT_EQ(ValidateHandshake(c.lines, kAccept), c.valid);
    return;
  }
  try {
    ValidateHandshake(c.lines, kAccept);
    // Reached only when the call returns; without it, a missing exception would pass unnoticed.
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), c.raised);
  }
}

const std::string kGoodAccept = std::string("Sec-WebSocket-Accept: ") + kAccept;

// Rows that expect false stop at the Connection or Upgrade check, which is why they can omit the
// accept line without raising. The HTTP/1.0 row passes the status check and is then judged by its
// headers like any other. " 403 Forbidden" keeps its leading space, because only the eight
// characters of "HTTP/1.1" are cut off. The case-sensitive row has the right accept value in
// capitals, which must count as wrong.
INSTANTIATE_TEST_SUITE_P(
    Answers, ValidateHandshakeCases,
    ::testing::Values(
        AnswerCase{"Upgrade",
                   {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                    "Connection: Upgrade", kGoodAccept},
                   true, nullptr},
        AnswerCase{"MissingAcceptFailsLikeAWrongOne",
                   {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                    "Connection: Upgrade"},
                   false, "Unexpected return key on Sec-WebSocket-Accept in handshake"},
        AnswerCase{"EmptyAcceptFailsLikeAWrongOne",
                   {"HTTP/1.1 101 OK", "Upgrade: WebSocket", "connection: UPGRADE",
                    "Sec-WebSocket-Accept:"},
                   false, "Unexpected return key on Sec-WebSocket-Accept in handshake"},
        AnswerCase{"Http10StatusPasses",
                   {"HTTP/1.0 101 Switching Protocols", "Upgrade: websocket",
                    "Connection: Upgrade", kGoodAccept},
                   true, nullptr},
        AnswerCase{"ConnectionWithKeepAliveIsNotAnUpgrade",
                   {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                    "Connection: Upgrade, keep-alive"},
                   false, nullptr},
        AnswerCase{"MissingUpgradeHeader",
                   {"HTTP/1.1 101 Switching Protocols", "Connection: Upgrade"}, false, nullptr},
        AnswerCase{"OtherUpgrade",
                   {"HTTP/1.1 101 Switching Protocols", "Upgrade: h2c", "Connection: Upgrade"},
                   false, nullptr},
        AnswerCase{"ForbiddenStatus", {"HTTP/1.1 403 Forbidden"}, false, " 403 Forbidden"},
        AnswerCase{"WrongAccept",
                   {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                    "Connection: Upgrade", "Sec-WebSocket-Accept: AAAA"},
                   false, "Unexpected return key on Sec-WebSocket-Accept in handshake"},
        AnswerCase{"AcceptIsCaseSensitive",
                   {"HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                    "Connection: Upgrade", "Sec-WebSocket-Accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO="},
                   false, "Unexpected return key on Sec-WebSocket-Accept in handshake"},
        AnswerCase{"NoStatusLine", {}, false, "List index out of bounds (0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer's bounds: exactly at either one passes, one past it fails.
TEST(AnswerBoundTest, FailsOnlyPastEitherBound) {
  const std::string kMessage = "The WebSocket handshake answer exceeds 65536 bytes or 100 lines";
  AnswerBound lines;
  // Each line counts 4 + 2 bytes, so 100 of them make 600 and only the line bound can be what
  // fails next.
  for (size_t i = 0; i < kMaxAnswerLines; ++i) lines.Add("X: y");
  try {
    // Even an empty line counts, here as number 101.
    lines.Add("");
    ADD_FAILURE() << "line 101 passed";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), kMessage);
  }
  AnswerBound bytes;
  bytes.Add(std::string(kMaxAnswerBytes - 2, 'x'));  // with its line end, the whole bound
  // The empty line adds its two line-end bytes, making 65538 on only the second line, so this
  // failure comes from the byte bound.
  EXPECT_THROW(bytes.Add(""), Exception);
}

}  // namespace
}  // namespace halvern::websocket::detail
