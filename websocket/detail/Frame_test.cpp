/*
 * Pins the exact bytes of client frames: length forms, opcodes, masking, and the status and reason
 * of close frames. Tests that pass kKey can spell out expected bytes, while those that leave the
 * key to the encoder read it back from the frame. Unmask applies ApplyMask itself, so an error
 * made alike in both directions would cancel out there; the bytewise XOR tests compare the mask
 * with plain arithmetic instead.
 */
#include "websocket/detail/Frame.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern::websocket::detail {
namespace {

const MaskingKey kKey = {0x12, 0x34, 0x56, 0x78};

uint8_t At(const std::string& frame, size_t i) {
  return static_cast<uint8_t>(frame[i]);
}

// The payload of a client frame, unmasked with the key it carries.
std::string Unmask(const std::string& frame, size_t header) {
  MaskingKey key;
  // The key is the last four bytes of the header, so `header` must count them too. With the short
  // form it is 6 and the key is read from bytes 2 to 5.
  for (size_t i = 0; i < 4; ++i) key[i] = At(frame, header - 4 + i);
  std::string payload = frame.substr(header);
  // XOR with the same key undoes itself, so masking again restores the payload.
  ApplyMask(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), key);
  return payload;
}

// `second_byte` is the mask bit 0x80 plus a length code: 125 gives 0xFD, with the length in the
// code itself. Code 126 (0xFE) announces two big-endian length bytes in `extended`, code 127
// (0xFF) eight.
struct LengthCase {
  uint32_t length;
  uint8_t second_byte;
  std::string extended;
};

class EncodeFrameLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(EncodeFrameLengths, UsesTheShortestLengthForm) {
  const LengthCase& c = GetParam();
  std::string payload(c.length, '\0');
  for (uint32_t i = 0; i < c.length; ++i) payload[i] = static_cast<char>(i * 7);
  const std::string frame = EncodeFrame(payload.data(), c.length, OpCode::Text, kKey);
  // Two fixed bytes, the extended length and the key: 6, 8 or 14 bytes.
  const size_t header = 2 + c.extended.size() + 4;
  // Fatal on mismatch, because the checks below index into the frame.
  ASSERT_EQ(frame.size(), header + c.length);
  EXPECT_EQ(At(frame, 0), 0x81);
  EXPECT_EQ(At(frame, 1), c.second_byte);
  EXPECT_EQ(frame.substr(2, c.extended.size()), c.extended);
  EXPECT_EQ(frame.substr(header - 4, 4), std::string("\x12\x34\x56\x78"));
  EXPECT_EQ(Unmask(frame, header), payload);
}

// The values sit on both sides of each switch of form. The extended bytes need an explicit count,
// since a string built from the bare literal would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Lengths, EncodeFrameLengths,
    ::testing::Values(LengthCase{0, 0x80, ""}, LengthCase{125, 0xFD, ""},
                      LengthCase{126, 0xFE, std::string("\x00\x7E", 2)},
                      LengthCase{65535, 0xFE, std::string("\xFF\xFF", 2)},
                      LengthCase{65536, 0xFF, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8)}));

TEST(EncodeFrameTest, CloseFrameIsSixBytes) {
  const std::string frame = EncodeFrame(nullptr, 0, OpCode::Close, kKey);
  EXPECT_EQ(frame, std::string("\x88\x80\x12\x34\x56\x78"));
}

TEST(EncodeFrameTest, CloseFrameCarriesItsStatus) {
  const std::string frame = EncodeCloseFrame(kCloseProtocolError);
  ASSERT_EQ(frame.size(), 8u);
  EXPECT_EQ(At(frame, 0), 0x88);
  EXPECT_EQ(At(frame, 1), 0x82);
  // 0x03EA is 1002, high byte first.
  EXPECT_EQ(Unmask(frame, 6), std::string("\x03\xEA"));
}

// The reason follows the status when it is UTF-8, cut to the 123 bytes a
// control frame leaves it without splitting a character; otherwise the frame
// carries the status alone.
TEST(EncodeFrameTest, CloseFrameCarriesAReasonThatFits) {
  const std::string status = "\x03\xEF";  // 1007
  EXPECT_EQ(Unmask(EncodeCloseFrame(kCloseInvalidPayload, "bad text"), 6), status + "bad text");
  // C0 AF is not valid UTF-8, and the whole reason goes, not just the bad bytes.
  EXPECT_EQ(Unmask(EncodeCloseFrame(kCloseInvalidPayload, "bad \xC0\xAF"), 6), status);
  // 122 bytes, then a two-byte character that would end at byte 124.
  const std::string long_reason = std::string(122, 'r') + "\xC3\xA7" + "tail";
  const std::string frame = EncodeCloseFrame(kCloseInvalidPayload, long_reason);
  // 124 is the two status bytes plus 122; byte 123 would have been half a character.
  EXPECT_EQ(At(frame, 1), 0x80 | 124);
  EXPECT_EQ(Unmask(frame, 6), status + std::string(122, 'r'));
  // Here the character ends exactly at byte 123, so it stays and only "tail" is cut.
  const std::string fitting = std::string(121, 'r') + "\xC3\xA7" + "tail";
  EXPECT_EQ(Unmask(EncodeCloseFrame(kCloseInvalidPayload, fitting), 6),
            status + std::string(121, 'r') + "\xC3\xA7");
}

TEST(CloseStatusTest, OnlyTheStatusesSection74AllowsMayBeSent) {
  for (int status : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000,
                     4999}) {
    EXPECT_TRUE(IsValidCloseStatus(static_cast<uint16_t>(status))) << status;
  }
  // Mostly neighbours of the accepted ranges, such as 999, 2999 and 5000, plus codes inside 1000
  // to 1015 that must not go on the wire.
  for (int status : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535}) {
    EXPECT_FALSE(IsValidCloseStatus(static_cast<uint16_t>(status))) << status;
  }
}

TEST(EncodeFrameTest, TextIsMaskedBytewise) {
  const std::string frame = EncodeFrame("abc", 3, OpCode::Text, kKey);
  EXPECT_EQ(frame, std::string("\x81\x83\x12\x34\x56\x78") + char('a' ^ 0x12) + char('b' ^ 0x34) +
                       char('c' ^ 0x56));
}

TEST(EncodeFrameTest, OpCodesMapToTheirWireValues) {
  // Each first byte is the final-frame bit 0x80 plus the opcode, so Ping, 9, gives 0x89.
  const std::pair<OpCode, uint8_t> table[] = {{OpCode::Continuation, 0x80}, {OpCode::Text, 0x81},
                                              {OpCode::Binary, 0x82},       {OpCode::Close, 0x88},
                                              {OpCode::Ping, 0x89},         {OpCode::Pong, 0x8A}};
  for (const auto& [opcode, first_byte] : table) {
    EXPECT_EQ(At(EncodeFrame(nullptr, 0, opcode, kKey), 0), first_byte);
  }
}

TEST(EncodeFrameTest, MaskMatchesBytewiseXorAtAnyLength) {
  // Sizes 0 to 39 end at every position within the key, and leave every possible tail after a full
  // block of 4, 8 or 16 bytes.
  for (size_t size = 0; size < 40; ++size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 5);
    std::string masked = data;
    ApplyMask(reinterpret_cast<uint8_t*>(masked.data()), size, kKey);
    for (size_t i = 0; i < size; ++i) {
      EXPECT_EQ(static_cast<uint8_t>(masked[i]), static_cast<uint8_t>(data[i]) ^ kKey[i % 4]);
    }
  }
}

// A frame sent in pieces (its header, then the payload masked a piece at a
// time from where each piece stands) is the frame EncodeFrame makes, at each
// length form's edges and for pieces that split the key anywhere.
TEST(EncodeFrameTest, AFrameMaskedInPiecesIsTheWholeFrame) {
  for (const uint32_t length : {0u, 1u, 125u, 126u, 65535u, 65536u, 200001u}) {
    std::string payload(length, '\0');
    for (uint32_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i * 13);
    uint8_t header[kMaxClientHeader];
    const size_t header_size = PutFrameHeader(header, length, OpCode::Text, kKey);
    std::string frame(reinterpret_cast<const char*>(header), header_size);
    // Pieces grow 1, 5, 17, 53 and so on, so they start at 0, 1, 6, 23, 76: key positions 0, 1, 2,
    // 3, 0. substr shortens the last piece to what is left.
    for (size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 + 2) {
      std::string masked = payload.substr(at, piece);
      // Without `at`, each piece would start again at the first key byte.
      ApplyMask(reinterpret_cast<uint8_t*>(masked.data()), masked.size(), kKey, at);
      frame += masked;
    }
    EXPECT_EQ(frame, EncodeFrame(payload.data(), length, OpCode::Text, kKey)) << length;
  }
}

TEST(EncodeFrameTest, RandomKeysNeverHoldFF) {
  // 20000 frames give 80000 key bytes. Uniform bytes would hold 0xFF about 312 times, so a pass by
  // luck is practically impossible.
  for (int frame_number = 0; frame_number < 20000; ++frame_number) {
    const std::string frame = EncodeFrame(nullptr, 0, OpCode::Text);
    for (size_t i = 2; i < 6; ++i) ASSERT_NE(At(frame, i), 0xFF);
  }
}

}  // namespace
}  // namespace halvern::websocket::detail
