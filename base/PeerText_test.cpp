#include "base/PeerText.h"

#include <gtest/gtest.h>

namespace halvern {
namespace {

TEST(PeerTextTest, EscapesControlBytesAndBackslashes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"\x1B[31mred", "\\x1B[31mred"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\r\nnext\t\x7F", "line\\x0D\\x0Anext\\x09\\x7F"},
      {"C:\\x1B", "C:\\\\x1B"},  // a literal backslash cannot pass for an escape
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerText(c.in), c.out) << c.in;
}

// Bound for a terminal in UTF-8, a code page text loses its C1 controls too:
// the five bytes Windows-1252 leaves unassigned; its other bytes beyond
// ASCII are letters and signs, kept.
TEST(PeerTextTest, CodePageTextEscapesTheBytesThatAreC1Controls) {
  EXPECT_EQ(PeerCodePageText("\x81"
                             "a\x8D\x8F\x90\x9D\x80\xE9\x9F\x01"),
            "\\x81a\\x8D\\x8F\\x90\\x9D\x80\xE9\x9F\\x01");
  EXPECT_EQ(PeerText("\x81"
                     "a"),
            "\x81"
            "a");  // UTF-8's continuation bytes stay
}

TEST(PeerTextTest, CutsLongTextWithAMarker) {
  EXPECT_EQ(PeerText(std::string(1000, 'x'), 10), "xxxxxxxxxx [... 990 more bytes]");
  EXPECT_EQ(PeerText("exactly10!", 10), "exactly10!");
  std::string escaped;
  for (size_t i = 0; i < kMaxPeerTextBytes; ++i) escaped += "\\x01";
  EXPECT_EQ(PeerText(std::string(60'000'000, '\x01')), escaped + " [... 59999700 more bytes]");
}

}  // namespace
}  // namespace halvern
