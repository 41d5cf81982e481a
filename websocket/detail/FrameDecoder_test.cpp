#include "websocket/detail/FrameDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "websocket/WebSocketError.h"

namespace halvern::websocket::detail {
namespace {

struct EndOfStream : std::runtime_error {
  EndOfStream() : std::runtime_error("end of stream") {}
};

// Prepared bytes delivered in the given pieces: one Fill never crosses the
// end of a piece, as one network read would not.
class PiecesSource : public ByteSource {
 public:
  explicit PiecesSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  size_t Unread() const {
    size_t unread = 0;
    for (size_t i = piece_; i < pieces_.size(); ++i) unread += pieces_[i].size();
    return unread - offset_;
  }

 protected:
  size_t Fill(uint8_t* buffer, size_t size) override {
    while (piece_ < pieces_.size() && offset_ == pieces_[piece_].size()) {
      ++piece_;
      offset_ = 0;
    }
    if (piece_ == pieces_.size()) throw EndOfStream();
    const size_t n = std::min(size, pieces_[piece_].size() - offset_);
    std::copy_n(pieces_[piece_].data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  std::vector<std::string> pieces_;
  size_t piece_ = 0;
  size_t offset_ = 0;
};

struct Frame {
  uint8_t opcode;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

struct Decoded {
  std::vector<Frame> frames;
  bool close_begun = false;
};

// Steps through the whole source, as the reader loop does.
Decoded DecodeAll(ByteSource& source) {
  Decoded decoded;
  FrameDecoder decoder;
  try {
    for (;;) {
      const FrameDecoder::Result result = decoder.Step(source);
      if (result == FrameDecoder::Result::kCloseBegun) {
        decoded.close_begun = true;
        return decoded;
      }
      if (result == FrameDecoder::Result::kFrame) {
        decoded.frames.push_back({decoder.OpCode(), std::move(decoder.Payload())});
      }
    }
  } catch (const EndOfStream&) {
  }
  return decoded;
}

Decoded DecodeWhole(const std::string& bytes) {
  PiecesSource source({bytes});
  return DecodeAll(source);
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

struct DecodeCase {
  const char* name;
  std::string stream;
  std::vector<Frame> frames;
  bool close_begun;
};

class FrameDecoderCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FrameDecoderCases, DecodesTheStream) {
  const DecodeCase& c = GetParam();
  const Decoded decoded = DecodeWhole(c.stream);
  EXPECT_EQ(decoded.frames, c.frames);
  EXPECT_EQ(decoded.close_begun, c.close_begun);
}

const std::string k256(256, 'z');

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameDecoderCases,
    ::testing::Values(
        DecodeCase{"TextFrame", Bytes({0x81, 0x03, 'a', 'b', 'c'}), {{0x1, "abc"}}, false},
        DecodeCase{"EmptyPingIsSkipped", Bytes({0x89, 0x00, 0x81, 0x01, 'A'}), {{0x1, "A"}}, false},
        DecodeCase{"PingWithPayload", Bytes({0x89, 0x02, 'h', 'i'}), {{0x9, "hi"}}, false},
        DecodeCase{"SixteenBitLength", Bytes({0x81, 0x7E, 0x01, 0x00}) + k256, {{0x1, k256}}, false},
        DecodeCase{"SixtyFourBitLength",
                   Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x01, 0x00}) + k256,
                   {{0x2, k256}},
                   false},
        DecodeCase{"CloseStopsAtItsLengthByte", Bytes({0x88, 0x02, 0x03, 0xE8}), {}, true},
        DecodeCase{"EmptyCloseStops", Bytes({0x81, 0x01, 'x', 0x88, 0x00, 0x81}), {{0x1, "x"}}, true},
        DecodeCase{"FragmentsAreSkippedUntilTheFinalFrame",
                   Bytes({0x01, 0x02, 'h', 'i', 0x80, 0x02, 'j', 'k'}),
                   {{0x0, "jk"}},
                   false},
        DecodeCase{"MaskBitIsDroppedAndNoKeyRead",
                   Bytes({0x81, 0x82, 0x01, 0x02, 0x03, 0x04, 0x81, 0x01, 'y'}),
                   {{0x1, Bytes({0x01, 0x02})}, {0x1, "y"}},
                   false},
        DecodeCase{"ReservedBitsStayInTheOpCode",
                   Bytes({0xC9, 0x01, 'p', 0xC8, 0x01, 'c'}),
                   {{0x49, "p"}, {0x48, "c"}},
                   false},
        DecodeCase{"PongAndUnknownOpCodesAreData",
                   Bytes({0x8A, 0x01, 'q', 0x83, 0x01, 'r'}),
                   {{0xA, "q"}, {0x3, "r"}},
                   false},
        DecodeCase{"ZeroBytesInPayload", Bytes({0x81, 0x03, 0, 'a', 0}), {{0x1, Bytes({0, 'a', 0})}},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDecoderTest, CloseFramePayloadStaysUnread) {
  PiecesSource source({Bytes({0x88, 0x02, 0x03, 0xE8})});
  EXPECT_TRUE(DecodeAll(source).close_begun);
  EXPECT_EQ(source.Unread(), 2u);
}

// Several frames of each length form, pings and skipped bytes in one stream.
std::string MixedStream() {
  return Bytes({0x81, 0x03, 'a', 'b', 'c', 0x89, 0x00, 0x89, 0x02, 'p', 'q'}) +
         Bytes({0x81, 0x7E, 0x01, 0x00}) + k256 + Bytes({0x01, 0x01, 'f', 0x80, 0x01, 'g'}) +
         Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x01, 0x00}) + k256 + Bytes({0x88, 0x00});
}

TEST(FrameDecoderTest, SameFramesWhereverTheStreamIsSplit) {
  const std::string stream = MixedStream();
  const Decoded whole = DecodeWhole(stream);
  ASSERT_EQ(whole.frames.size(), 5u);
  ASSERT_TRUE(whole.close_begun);
  for (size_t split = 1; split < stream.size(); ++split) {
    PiecesSource source({stream.substr(0, split), stream.substr(split)});
    const Decoded decoded = DecodeAll(source);
    EXPECT_EQ(decoded.frames, whole.frames) << "split at " << split;
    EXPECT_TRUE(decoded.close_begun) << "split at " << split;
  }
}

TEST(FrameDecoderTest, SameFramesReadOneByteAtATime) {
  const std::string stream = MixedStream();
  std::vector<std::string> pieces;
  for (char byte : stream) pieces.emplace_back(1, byte);
  PiecesSource source(pieces);
  EXPECT_EQ(DecodeAll(source).frames, DecodeWhole(stream).frames);
}

TEST(FrameDecoderTest, FrameOverTheLimitIsRefusedBeforeItsPayload) {
  const std::string huge = Bytes({0x81, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0});  // 2^63 bytes
  const std::string just_over = Bytes({0x81, 0x7F, 0, 0, 0, 0, 0x04, 0, 0, 0x01});
  for (const std::string& stream : {huge, just_over}) {
    PiecesSource source({stream + "payload"});
    FrameDecoder decoder;
    try {
      while (decoder.Step(source) == FrameDecoder::Result::kNone) {
      }
      ADD_FAILURE() << "no error";
    } catch (const ESimpleWebSocketError& error) {
      EXPECT_NE(error.Message().find("67108864"), std::string::npos) << error.Message();
    }
    EXPECT_EQ(source.Unread(), 7u);
  }
}

TEST(FrameDecoderTest, FrameAtTheLimitIsAccepted) {
  PiecesSource source({Bytes({0x81, 0x7F, 0, 0, 0, 0, 0x04, 0, 0, 0}) + "ab"});
  FrameDecoder decoder;
  EXPECT_THROW(
      {
        while (decoder.Step(source) == FrameDecoder::Result::kNone) {
        }
      },
      EndOfStream);
  EXPECT_TRUE(decoder.InFrame());
}

TEST(FrameDecoderTest, HugeCloseFrameStillJustStops) {
  EXPECT_TRUE(DecodeWhole(Bytes({0x88, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
                  .close_begun);
}

}  // namespace
}  // namespace halvern::websocket::detail
