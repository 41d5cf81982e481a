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

// What came out of the decoder, written the way the cases below read:
// "text:abc", "binary:..", "ping:", "pong:q", "close".
using Output = std::vector<std::string>;

struct Decoded {
  Output output;
  std::string error;  // the protocol error's message, if one ended decoding
};

std::string Describe(FrameDecoder& decoder, FrameDecoder::Result result) {
  switch (result) {
    case FrameDecoder::Result::kMessage:
      return (decoder.MessageType() == TOpCode::Text ? "text:" : "binary:") + decoder.Payload();
    case FrameDecoder::Result::kPing:
      return "ping:" + decoder.Payload();
    case FrameDecoder::Result::kPong:
      return "pong:" + decoder.Payload();
    case FrameDecoder::Result::kCloseBegun:
      return "close";
  }
  return "?";
}

// Reads the whole source, as the reader loop does.
Decoded DecodeAll(ByteSource& source) {
  Decoded decoded;
  FrameDecoder decoder;
  try {
    for (;;) {
      const FrameDecoder::Result result = decoder.Next(source);
      decoded.output.push_back(Describe(decoder, result));
      if (result == FrameDecoder::Result::kCloseBegun) return decoded;
    }
  } catch (const EndOfStream&) {
  } catch (const EWebSocketProtocolError& error) {
    decoded.error = error.Message();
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
  Output output;
};

class FrameDecoderCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FrameDecoderCases, DecodesTheStream) {
  const DecodeCase& c = GetParam();
  const Decoded decoded = DecodeWhole(c.stream);
  EXPECT_EQ(decoded.output, c.output);
  EXPECT_EQ(decoded.error, "");
}

const std::string k256(256, 'z');

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameDecoderCases,
    ::testing::Values(
        DecodeCase{"TextFrame", Bytes({0x81, 0x03, 'a', 'b', 'c'}), {"text:abc"}},
        DecodeCase{"EmptyPingComesOut", Bytes({0x89, 0x00, 0x81, 0x01, 'A'}), {"ping:", "text:A"}},
        DecodeCase{"PingWithPayload", Bytes({0x89, 0x02, 'h', 'i'}), {"ping:hi"}},
        DecodeCase{"PongIsAControlFrame", Bytes({0x8A, 0x01, 'q', 0x8A, 0x00}), {"pong:q", "pong:"}},
        DecodeCase{"EmptyTextMessage", Bytes({0x81, 0x00, 0x82, 0x01, 'b'}), {"text:", "binary:b"}},
        DecodeCase{"SixteenBitLength", Bytes({0x81, 0x7E, 0x01, 0x00}) + k256, {"text:" + k256}},
        DecodeCase{"SixtyFourBitLength",
                   Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x01, 0x00}) + k256,
                   {"binary:" + k256}},
        DecodeCase{"CloseStopsAtItsLengthByte", Bytes({0x88, 0x02, 0x03, 0xE8}), {"close"}},
        DecodeCase{"EmptyCloseStops", Bytes({0x81, 0x01, 'x', 0x88, 0x00, 0x81}),
                   {"text:x", "close"}},
        DecodeCase{"FragmentsMakeOneMessage",
                   Bytes({0x01, 0x02, 'h', 'i', 0x00, 0x01, 0xFF, 0x80, 0x02, 'j', 'k'}),
                   {"text:hi\xFFjk"}},
        DecodeCase{"EmptyFragments", Bytes({0x02, 0x00, 0x00, 0x01, 'm', 0x80, 0x00}),
                   {"binary:m"}},
        DecodeCase{"ControlFramesBetweenFragments",
                   Bytes({0x01, 0x01, 'a', 0x89, 0x01, 'p', 0x00, 0x01, 'b', 0x8A, 0x00, 0x80,
                          0x01, 'c', 0x81, 0x01, 'd'}),
                   {"ping:p", "pong:", "text:abc", "text:d"}},
        DecodeCase{"CloseInsideAMessage", Bytes({0x01, 0x01, 'a', 0x88, 0x00}), {"close"}},
        DecodeCase{"ZeroBytesInPayload", Bytes({0x81, 0x03, 0, 'a', 0}),
                   {"text:" + Bytes({0, 'a', 0})}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ViolationCase {
  const char* name;
  std::string stream;  // good frames, then the offending header, then 2 bytes
  Output before;       // what came out before the offending frame
  const char* error;
};

class FrameDecoderViolations : public ::testing::TestWithParam<ViolationCase> {};

// The offending frame's payload is never read: the connection ends on its
// header.
TEST_P(FrameDecoderViolations, EndDecodingWithAProtocolError) {
  const ViolationCase& c = GetParam();
  PiecesSource source({c.stream});
  const Decoded decoded = DecodeAll(source);
  EXPECT_EQ(decoded.output, c.before);
  EXPECT_EQ(decoded.error, std::string("WebSocket protocol error: ") + c.error);
  EXPECT_EQ(source.Unread(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameDecoderViolations,
    ::testing::Values(
        ViolationCase{"MaskedFrame", Bytes({0x81, 0x01, 'a', 0x81, 0x82, 1, 2}), {"text:a"},
                      "masked frame from the server"},
        ViolationCase{"MaskedClose", Bytes({0x88, 0x82, 1, 2}), {}, "masked frame from the server"},
        ViolationCase{"ReservedBit1", Bytes({0xC1, 0x02, 'a', 'b'}), {},
                      "reserved bits 0x40 set, but no extension was agreed"},
        ViolationCase{"ReservedBit3OnAPing", Bytes({0x99, 0x02, 'a', 'b'}), {},
                      "reserved bits 0x10 set, but no extension was agreed"},
        ViolationCase{"UnknownDataOpCode", Bytes({0x83, 0x02, 'a', 'b'}), {},
                      "unknown opcode 0x03"},
        ViolationCase{"UnknownControlOpCode", Bytes({0x8F, 0x02, 'a', 'b'}), {},
                      "unknown opcode 0x0F"},
        ViolationCase{"LongPing", Bytes({0x89, 0x7E, 0x00, 0x7E, 'a', 'b'}), {},
                      "ping frame of 126 bytes, more than the 125 a control frame may carry"},
        ViolationCase{"LongClose", Bytes({0x88, 0x7E, 0x01, 0x00, 'a', 'b'}), {},
                      "close frame of 256 bytes, more than the 125 a control frame may carry"},
        ViolationCase{"FragmentedPing", Bytes({0x09, 0x02, 'a', 'b'}), {}, "fragmented ping frame"},
        ViolationCase{"ContinuationWithoutMessage", Bytes({0x80, 0x02, 'a', 'b'}), {},
                      "continuation frame without a message begun"},
        ViolationCase{"ContinuationAfterAWholeMessage",
                      Bytes({0x81, 0x01, 'a', 0x00, 0x02, 'a', 'b'}), {"text:a"},
                      "continuation frame without a message begun"},
        ViolationCase{"NewMessageInsideAnUnfinishedOne",
                      Bytes({0x01, 0x01, 'a', 0x89, 0x00, 0x82, 0x02, 'a', 'b'}), {"ping:"},
                      "new binary message inside an unfinished text message"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several frames of each length form, control frames and fragments in one
// stream.
std::string MixedStream() {
  return Bytes({0x81, 0x03, 'a', 'b', 'c', 0x89, 0x00, 0x89, 0x02, 'p', 'q'}) +
         Bytes({0x81, 0x7E, 0x01, 0x00}) + k256 +
         Bytes({0x01, 0x01, 'f', 0x8A, 0x01, 'o', 0x80, 0x01, 'g'}) +
         Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x01, 0x00}) + k256 + Bytes({0x88, 0x00});
}

TEST(FrameDecoderTest, SameOutputWhereverTheStreamIsSplit) {
  const std::string stream = MixedStream();
  const Decoded whole = DecodeWhole(stream);
  ASSERT_EQ(whole.output.size(), 8u);
  ASSERT_EQ(whole.output.back(), "close");
  for (size_t split = 1; split < stream.size(); ++split) {
    PiecesSource source({stream.substr(0, split), stream.substr(split)});
    EXPECT_EQ(DecodeAll(source).output, whole.output) << "split at " << split;
  }
}

TEST(FrameDecoderTest, SameOutputReadOneByteAtATime) {
  const std::string stream = MixedStream();
  std::vector<std::string> pieces;
  for (char byte : stream) pieces.emplace_back(1, byte);
  PiecesSource source(pieces);
  EXPECT_EQ(DecodeAll(source).output, DecodeWhole(stream).output);
}

// The limit counts the whole message: a frame of 2^63 bytes, a frame one
// byte over it, and a continuation that would take a message one byte over.
TEST(FrameDecoderTest, MessageOverTheLimitIsRefusedBeforeThePayload) {
  const std::string huge = Bytes({0x81, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0});
  const std::string just_over = Bytes({0x81, 0x7F, 0, 0, 0, 0, 0x04, 0, 0, 0x01});
  const std::string fragments_over =
      Bytes({0x01, 0x01, 'a', 0x80, 0x7F, 0, 0, 0, 0, 0x04, 0, 0, 0});
  for (const std::string& stream : {huge, just_over, fragments_over}) {
    PiecesSource source({stream + "payload"});
    FrameDecoder decoder;
    try {
      decoder.Next(source);
      ADD_FAILURE() << "no error";
    } catch (const EWebSocketProtocolError& error) {
      ADD_FAILURE() << error.Message();
    } catch (const ESimpleWebSocketError& error) {
      EXPECT_NE(error.Message().find("more than the limit of 67108864"), std::string::npos)
          << error.Message();
    }
    EXPECT_EQ(source.Unread(), 7u);
  }
}

TEST(FrameDecoderTest, MessageAtTheLimitIsAccepted) {
  PiecesSource source({Bytes({0x01, 0x01, 'a', 0x80, 0x7F, 0, 0, 0, 0, 0x03, 0xFF, 0xFF, 0xFF}) +
                       "ab"});
  FrameDecoder decoder;
  EXPECT_THROW(decoder.Next(source), EndOfStream);
  EXPECT_TRUE(decoder.InMessage());
}

}  // namespace
}  // namespace halvern::websocket::detail
