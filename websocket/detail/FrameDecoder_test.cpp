/*
 * Tests the frame decoder on hand-written byte streams: what comes out, which error ends decoding,
 * and how many bytes are still unread then. Most tests go through DecodeAll, which runs a fresh
 * decoder over prepared pieces and writes each result as a short string, so that a case compares
 * plain lists. The unread count shows at which byte a refusal came. The last tests cut one stream
 * in different places and probe the size limit. Length bytes and payloads are written out by hand,
 * so they have to change together.
 */
#include "websocket/detail/FrameDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "websocket/WebSocketError.h"

namespace halvern::websocket::detail {
namespace {

// Thrown when the prepared bytes run out. DecodeAll takes it as an ordinary end and leaves the
// error empty, so a frame cut short shows only as missing output.
struct EndOfStream : std::runtime_error {
  EndOfStream() : std::runtime_error("end of stream") {}
};

// Prepared bytes delivered in the given pieces: one Fill never crosses the
// end of a piece, as one network read would not.
class PiecesSource : public ByteSource {
 public:
  explicit PiecesSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // Adds up the current piece and those after it, then takes off what was already read of the
  // current one: 7 bytes in two pieces with 3 read gives 4. Once the pieces are used up offset_ is
  // 0, because Fill resets it with each step, so the subtraction cannot wrap.
  size_t Unread() const {
    size_t unread = 0;
    for (size_t i = piece_; i < pieces_.size(); ++i) unread += pieces_[i].size();
    return unread - offset_;
  }

 protected:
  size_t Fill(uint8_t* buffer, size_t size) override {
    // A loop, not a single test, so that empty pieces are skipped as well: Fill has to deliver at
    // least one byte, or ByteSource::Read would keep asking without getting further.
    while (piece_ < pieces_.size() && offset_ == pieces_[piece_].size()) {
      ++piece_;
      offset_ = 0;
    }
    if (piece_ == pieces_.size()) throw EndOfStream();
    // May be less than was asked for; ByteSource::Read then calls again for the rest, which is how
    // a header or payload cut between pieces is joined.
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
// "text:abc", "binary:..", "ping:", "pong:q", "close:1000".
using Output = std::vector<std::string>;

struct Decoded {
  Output output;
  std::string error;  // the failure's message, if one ended decoding
  uint16_t status = 0;  // and the close status it calls for
};

std::string Describe(FrameDecoder& decoder, FrameDecoder::Result result) {
  switch (result) {
    case FrameDecoder::Result::kMessage:
      return (decoder.MessageType() == OpCode::Text ? "text:" : "binary:") + decoder.Payload();
    case FrameDecoder::Result::kPing:
      return "ping:" + decoder.Payload();
    case FrameDecoder::Result::kPong:
      return "pong:" + decoder.Payload();
    case FrameDecoder::Result::kClose:
      // Leaves out the two status bytes, already shown as a number, and keeps the reason. The min
      // matters for an empty close frame: substr(2) on an empty string throws, while substr(0)
      // gives the empty reason.
      return "close:" + std::to_string(decoder.CloseStatus()) +
             decoder.Payload().substr(std::min<size_t>(2, decoder.Payload().size()));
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
      // Next must not be called after a close frame, so whatever follows it stays in the source.
      if (result == FrameDecoder::Result::kClose) return decoded;
    }
  } catch (const EndOfStream&) {
  } catch (const EWebSocketFailure& error) {
    // Protocol errors arrive here too, since they derive from EWebSocketFailure. The output
    // gathered before the failure is kept, which lets a case check both.
    decoded.error = error.Message();
    decoded.status = error.Status();
  }
  return decoded;
}

Decoded DecodeWhole(const std::string& bytes) {
  PiecesSource source({bytes});
  return DecodeAll(source);
}

// Takes ints so that values such as 0x81 and letters can be mixed freely, and keeps zero bytes, at
// which a string built from a plain literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

struct DecodeCase {
  // Becomes the end of the test's name, so it must be unique within its table and made of letters
  // and digits.
  const char* name;
  std::string stream;
  Output output;
};

class FrameDecoderCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FrameDecoderCases, DecodesTheStream) {
  const DecodeCase& c = GetParam();
  const Decoded decoded = DecodeWhole(c.stream);
  EXPECT_EQ(decoded.output, c.output);
  // An empty error alone does not prove that the stream was whole, as running out of bytes leaves
  // it empty too; the output comparison above covers that.
  EXPECT_EQ(decoded.error, "");
}

// Longer than the 125 bytes the 7-bit field can state, so its frames need an extended length: 0x01
// 0x00 is 256.
const std::string k256(256, 'z');

// Two rows show the state kept between frames. In TextCharacterSplitAcrossFragments the character
// E2 82 AC is spread over three frames, and the check carries it along until AC completes it. In
// ControlFramesBetweenFragments the ping and the pong come out before "text:abc", because Next
// returns a control frame at once while the message keeps the fragments it has so far.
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
        DecodeCase{"CloseWithStatus", Bytes({0x88, 0x02, 0x03, 0xE9, 0x81}), {"close:1001"}},
        DecodeCase{"CloseWithReason", Bytes({0x88, 0x05, 0x0F, 0xA0, 'b', 0xC3, 0xA9}),
                   {"close:4000b\xC3\xA9"}},
        DecodeCase{"EmptyCloseStops", Bytes({0x81, 0x01, 'x', 0x88, 0x00, 0x81}),
                   {"text:x", "close:1005"}},
        DecodeCase{"FragmentsMakeOneMessage",
                   Bytes({0x02, 0x02, 'h', 'i', 0x00, 0x01, 0xFF, 0x80, 0x02, 'j', 'k'}),
                   {"binary:hi\xFFjk"}},
        DecodeCase{"TextCharacterSplitAcrossFragments",
                   Bytes({0x01, 0x02, 'a', 0xE2, 0x00, 0x01, 0x82, 0x80, 0x02, 0xAC, 'b'}),
                   {"text:a\xE2\x82\xAC" "b"}},
        DecodeCase{"BinaryIsNotChecked", Bytes({0x82, 0x02, 0xC0, 0xAF}),
                   {"binary:\xC0\xAF"}},
        DecodeCase{"EmptyFragments", Bytes({0x02, 0x00, 0x00, 0x01, 'm', 0x80, 0x00}),
                   {"binary:m"}},
        DecodeCase{"ControlFramesBetweenFragments",
                   Bytes({0x01, 0x01, 'a', 0x89, 0x01, 'p', 0x00, 0x01, 'b', 0x8A, 0x00, 0x80,
                          0x01, 'c', 0x81, 0x01, 'd'}),
                   {"ping:p", "pong:", "text:abc", "text:d"}},
        DecodeCase{"CloseInsideAMessage", Bytes({0x01, 0x01, 'a', 0x88, 0x00}), {"close:1005"}},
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
  // The whole text is compared, so rewording a message in the decoder means changing this table as
  // well.
  EXPECT_EQ(decoded.error, std::string("WebSocket protocol error: ") + c.error);
  EXPECT_EQ(decoded.status, kCloseProtocolError);
  // Refusals come at different depths: a reserved bit after the first two bytes, an overlong ping
  // only after its extended length. Each row therefore puts its two spare bytes right behind the
  // last byte the decoder needs for its verdict.
  EXPECT_EQ(source.Unread(), 2u);
}

// How some first bytes are made up: 0xC1 is FIN, the reserved bit 0x40 and text; 0x09 is a ping
// without FIN. LongPing announces a 16-bit length of 0x007E, which is 126, one more than allowed.
// In NewMessageInsideAnUnfinishedOne the ping comes out but does not end the text message, so the
// binary frame after it is refused.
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
                      "new binary message inside an unfinished text message"},
        ViolationCase{"LengthWithTopBitSet",
                      Bytes({0x81, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 'a', 'b'}), {},
                      "64-bit payload length with its most significant bit set"}),
    [](const auto& info) { return std::string(info.param.name); });

// A close frame whose payload is not a close payload (section 5.5.1, 7.4):
// refused once its payload has been read, with the status it calls for.
struct BadCloseCase {
  const char* name;
  std::string payload;
  // The status the client is to answer with, not the one inside the payload.
  uint16_t status;
};

class BadCloseFrames : public ::testing::TestWithParam<BadCloseCase> {};

TEST_P(BadCloseFrames, AreRefusedWithTheirStatus) {
  const BadCloseCase& c = GetParam();
  // The length goes into one byte, so a payload here must not exceed 125 bytes; 126 and 127 would
  // announce an extended length.
  const std::string frame = Bytes({0x88, static_cast<int>(c.payload.size())}) + c.payload;
  PiecesSource source({frame, "next"});
  const Decoded decoded = DecodeAll(source);
  EXPECT_TRUE(decoded.output.empty());
  EXPECT_EQ(decoded.status, c.status) << decoded.error;
  // Only "next" is left: unlike the header violations, a bad close frame is read to its end before
  // it is refused, and nothing beyond it is touched.
  EXPECT_EQ(source.Unread(), 4u);
}

// Most significant byte first, as on the wire: 1000 becomes 0x03 0xE8.
std::string Status(int code) { return Bytes({code >> 8, code & 0xFF}); }

// The numbers sit at the edges of the allowed ranges: 999 below 1000, 1015 and 1016 above 1014,
// 2999 and 5000 on either side of 3000 to 4999. ReasonNotUtf8 carries the allowed status 1000, so
// only its reason can cause the 1007.
INSTANTIATE_TEST_SUITE_P(
    Payloads, BadCloseFrames,
    ::testing::Values(BadCloseCase{"OneByte", "\x03", kCloseProtocolError},
                      BadCloseCase{"Status0", Status(0), kCloseProtocolError},
                      BadCloseCase{"Status999", Status(999), kCloseProtocolError},
                      BadCloseCase{"Status1004", Status(1004), kCloseProtocolError},
                      BadCloseCase{"Status1005", Status(1005), kCloseProtocolError},
                      BadCloseCase{"Status1006", Status(1006), kCloseProtocolError},
                      BadCloseCase{"Status1015", Status(1015), kCloseProtocolError},
                      BadCloseCase{"Status1016", Status(1016), kCloseProtocolError},
                      BadCloseCase{"Status1100", Status(1100), kCloseProtocolError},
                      BadCloseCase{"Status2000", Status(2000), kCloseProtocolError},
                      BadCloseCase{"Status2999", Status(2999), kCloseProtocolError},
                      BadCloseCase{"Status5000", Status(5000), kCloseProtocolError},
                      BadCloseCase{"Status65535", Status(65535), kCloseProtocolError},
                      BadCloseCase{"ReasonNotUtf8", Status(1000) + Bytes({'o', 0xC0, 0xAF}),
                                   kCloseInvalidPayload}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the table above: both ends of each allowed range must pass, so a range
// narrowed by one fails here.
TEST(FrameDecoderTest, EveryAllowedCloseStatusIsTaken) {
  for (int status : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000,
                     3999, 4000, 4999}) {
    const Decoded decoded = DecodeWhole(Bytes({0x88, 0x02}) + Status(status));
    EXPECT_EQ(decoded.output, Output{"close:" + std::to_string(status)}) << decoded.error;
  }
}

// A text message that is not UTF-8 fails with 1007 at the fragment that
// breaks it: what follows that fragment is never read, and nothing of the
// message comes out.
struct BadTextCase {
  const char* name;
  std::vector<std::string> fragments;  // payloads: the last one ends the message
  // Counted from 0.
  size_t refused_at;                   // the fragment that is refused
};

class BadText : public ::testing::TestWithParam<BadTextCase> {};

// Only the first frame carries the text opcode and only the last one FIN; a single payload gets
// both, 0x81. Each payload must fit the 7-bit length, at most 125 bytes.
std::string TextFragments(const std::vector<std::string>& payloads) {
  std::string stream;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const int opcode = i == 0 ? 0x01 : 0x00;
    const int fin = i + 1 == payloads.size() ? 0x80 : 0x00;
    stream += Bytes({fin | opcode, static_cast<int>(payloads[i].size())}) + payloads[i];
  }
  return stream;
}

TEST_P(BadText, FailsWith1007AtTheBreakingFragment) {
  const BadTextCase& c = GetParam();
  PiecesSource source({TextFragments(c.fragments), "next"});
  const Decoded decoded = DecodeAll(source);
  EXPECT_TRUE(decoded.output.empty());
  EXPECT_EQ(decoded.status, kCloseInvalidPayload) << decoded.error;
  // rfind from position 0 tests for a prefix. The rest of the message varies: it names the failing
  // byte or says that the text ends inside a character.
  EXPECT_EQ(decoded.error.rfind("WebSocket invalid data: text message is not UTF-8", 0), 0u)
      << decoded.error;
  const std::vector<std::string> rest(c.fragments.begin() + c.refused_at + 1, c.fragments.end());
  // The frames are rebuilt only for their size, which does not depend on the opcode: two header
  // bytes plus the payload. BreaksInTheFirstFragment leaves two "fine" frames of 6 bytes each and
  // "next", 16 in all.
  EXPECT_EQ(source.Unread(), TextFragments(rest).size() + 4);  // the frames after it, "next"
}

// The last two rows need the state carried between fragments. 0xED may begin a character, so the
// first half passes, but 0xA0 after it would make a surrogate and fragment 1 is refused. F0 9F 98
// is a valid beginning that lacks its fourth byte, which becomes an error only at FIN, in fragment
// 2.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadText,
    ::testing::Values(
        BadTextCase{"OverlongSlash", {Bytes({'a', 0xC0, 0xAF})}, 0},
        BadTextCase{"OverlongZero", {Bytes({0xC0, 0x80})}, 0},
        BadTextCase{"OverlongThreeByte", {Bytes({0xE0, 0x80, 0xAF})}, 0},
        BadTextCase{"Surrogate", {Bytes({0xED, 0xA0, 0x80})}, 0},
        BadTextCase{"AboveU10FFFF", {Bytes({0xF4, 0x90, 0x80, 0x80})}, 0},
        BadTextCase{"Truncated", {Bytes({'a', 0xE2, 0x82})}, 0},
        BadTextCase{"BreaksInTheFirstFragment", {Bytes({0xFF}), "fine", "fine"}, 0},
        BadTextCase{"EachHalfFineTheWholeNot", {Bytes({'a', 0xED}), Bytes({0xA0, 0x80})}, 1},
        BadTextCase{"CutOffByTheLastFragment", {"ok", Bytes({0xF0, 0x9F}), Bytes({0x98})}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Several frames of each length form, control frames and fragments in one
// stream.
std::string MixedStream() {
  // Gives eight results: text, two pings, a long text, the pong that arrives inside the fragmented
  // message, that message as "fg", a long binary and the close.
  return Bytes({0x81, 0x03, 'a', 'b', 'c', 0x89, 0x00, 0x89, 0x02, 'p', 'q'}) +
         Bytes({0x81, 0x7E, 0x01, 0x00}) + k256 +
         Bytes({0x01, 0x01, 'f', 0x8A, 0x01, 'o', 0x80, 0x01, 'g'}) +
         Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x01, 0x00}) + k256 + Bytes({0x88, 0x00});
}

TEST(FrameDecoderTest, SameOutputWhereverTheStreamIsSplit) {
  const std::string stream = MixedStream();
  const Decoded whole = DecodeWhole(stream);
  // Checked first because the loop only compares outputs with each other; a decoder that failed
  // early in the same way each time would otherwise pass.
  ASSERT_EQ(whole.output.size(), 8u);
  ASSERT_EQ(whole.output.back(), "close:1005");
  // Runs from 1 to size - 1, so both pieces hold something and the cut falls once at each place
  // inside headers, extended lengths and payloads.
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

// A payload of several read steps (64 KiB each) comes out whole however it
// arrives: in one frame read in odd pieces, and in fragments of odd sizes.
TEST(FrameDecoderTest, LongPayloadsComeOutWhole) {
  std::string payload(200000, '\0');
  // A repeating alphabet instead of one letter, so that a piece lost, doubled or put in the wrong
  // place changes the text. Pieces of 4099 bytes are no multiple of 26, so a shift by one piece
  // shows.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  // 0x030D40 is 200000, the payload's size.
  const std::string frame = Bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x03, 0x0D, 0x40}) + payload;
  std::vector<std::string> pieces;
  for (size_t at = 0; at < frame.size(); at += 4099) pieces.push_back(frame.substr(at, 4099));
  PiecesSource source(pieces);
  EXPECT_EQ(DecodeAll(source).output, Output{"text:" + payload});

  const std::string first = payload.substr(0, 70000), second = payload.substr(70000);
  // 0x011170 is 70000 and 0x01FBD0 is 130000; both exceed 65535 and so need the 64-bit form.
  const std::string fragments = Bytes({0x01, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70}) + first +
                                Bytes({0x80, 0x7F, 0, 0, 0, 0, 0, 0x01, 0xFB, 0xD0}) + second;
  EXPECT_EQ(DecodeWhole(fragments).output, Output{"text:" + payload});
}

// The limit counts the whole message: a frame of 2^62 bytes, a frame one
// byte over it, and a continuation that would take a message one byte over.
TEST(FrameDecoderTest, MessageOverTheLimitIsRefusedBeforeThePayload) {
  const std::string huge = Bytes({0x81, 0x7F, 0x40, 0, 0, 0, 0, 0, 0, 0});
  // 0x04000001 is 67108865, one more than the limit. The fragmented stream below reaches the same
  // total as 1 byte plus 0x04000000, so it is refused only if the earlier fragment is counted.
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
      // This handler must stand before the one for the base class, which would otherwise take
      // protocol errors too. Landing here means the length was refused as malformed and not as too
      // big.
      ADD_FAILURE() << error.Message();
    } catch (const EWebSocketFailure& error) {
      EXPECT_NE(error.Message().find("more than the limit of 67108864"), std::string::npos)
          << error.Message();
      EXPECT_EQ(error.Status(), kCloseMessageTooBig);
    }
    // The 7 bytes of "payload", untouched.
    EXPECT_EQ(source.Unread(), 7u);
  }
}

TEST(FrameDecoderTest, MessageAtTheLimitIsAccepted) {
  // 1 byte plus 0x03FFFFFF makes exactly 67108864. Only two bytes of the second payload are
  // supplied, so the test needs no 64 MiB of input: running out of bytes, and not a size error,
  // shows that the length was accepted.
  PiecesSource source({Bytes({0x01, 0x01, 'a', 0x80, 0x7F, 0, 0, 0, 0, 0x03, 0xFF, 0xFF, 0xFF}) +
                       "ab"});
  FrameDecoder decoder;
  EXPECT_THROW(decoder.Next(source), EndOfStream);
  // The message stays open because its last frame's payload never arrived in full; the flag is
  // cleared only after that.
  EXPECT_TRUE(decoder.InMessage());
}

}  // namespace
}  // namespace halvern::websocket::detail
