#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace halvern::platform {
namespace {

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

TEST(Sha1Test, KnownDigests) {
  EXPECT_EQ(Hex(Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(Sha1(std::string("a\0b", 3))), "4a3dec2d1f8245280855c42db0ee4239f917fdb8");
}

// FIPS 180-2, appendix B.
TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// RFC 1321, appendix A.5.
TEST(Md5Test, KnownDigests) {
  EXPECT_EQ(Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(Md5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
}

// The accept value of the handshake example of RFC 6455, section 1.3.
TEST(Sha1Test, WebSocketAcceptExample) {
  const auto digest = Sha1("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  EXPECT_EQ(EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), 20)),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

struct Base64Case {
  std::string bytes;
  const char* text;
};

class Base64RoundTrip : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64RoundTrip, EncodesAndDecodes) {
  EXPECT_EQ(EncodeBase64(GetParam().bytes), GetParam().text);
  EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().bytes);
}

// RFC 4648, section 10, plus every byte value and embedded zeros.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64RoundTrip,
    ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                      Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                      Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
                      Base64Case{std::string("\0\0", 2), "AAA="},
                      Base64Case{"\xFB\xFF\xBF", "+/+/"}));

TEST(Base64Test, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
}

struct MalformedCase {
  const char* text;
  const char* message;
};

class Base64Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Base64Malformed, IsRefusedWithAClearMessage) {
  try {
    DecodeBase64(GetParam().text);
    ADD_FAILURE() << "decoded " << GetParam().text;
  } catch (const EBase64Error& error) {
    EXPECT_EQ(error.Message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Malformed,
    ::testing::Values(
        MalformedCase{"Zg", "Invalid base64 text: length 2 is not a multiple of 4"},
        MalformedCase{"Zm9vY", "Invalid base64 text: length 5 is not a multiple of 4"},
        MalformedCase{"Zm9v\r\nYg==", "Invalid base64 text: length 10 is not a multiple of 4"},
        MalformedCase{"Zm 9", "Invalid base64 text: character outside the alphabet at position 2"},
        MalformedCase{"Zm-_", "Invalid base64 text: character outside the alphabet at position 2"},
        MalformedCase{"Zg==Zm8=", "Invalid base64 text: character outside the alphabet at position 2"},
        MalformedCase{"Z===", "Invalid base64 text: character outside the alphabet at position 1"},
        MalformedCase{"Zg=v", "Invalid base64 text: character after padding at position 3"},
        MalformedCase{"Zh==", "Invalid base64 text: non-zero bits before padding at position 0"},
        MalformedCase{"Zm9=", "Invalid base64 text: non-zero bits before padding at position 0"}));

// Long texts are decoded a block of 1024 groups (4096 characters) at a time;
// a fault anywhere, at a block's edge included, is reported where the
// group-by-group reading finds it, and lengths around the block size decode
// whole.
TEST(Base64Test, LongTextsRoundTripAcrossBlockEdges) {
  for (const size_t size : {size_t{3 * 1023}, size_t{3 * 1024}, size_t{3 * 1024 + 1},
                            size_t{3 * 1024 + 2}, size_t{3 * 2048 + 4}, size_t{100000}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes) << size;
  }
}

TEST(Base64Test, FaultsInLongTextsAreReportedAtTheirPosition) {
  const std::string valid = EncodeBase64(std::string(3 * 2500, '\x5A'));  // 10000 characters
  struct Fault {
    size_t at;
    char character;
    const char* reason;
  };
  const Fault faults[] = {
      {0, '-', "character outside the alphabet"},
      {4095, ' ', "character outside the alphabet"},     // the first block's last character
      {4096, '\0', "character outside the alphabet"},    // the second block's first
      {4097, '\x80', "character outside the alphabet"},
      {6002, '=', "character outside the alphabet"},      // padding before the last group
      {9995, '\xFF', "character outside the alphabet"},   // the last group but one
      {9998, '!', "character outside the alphabet"},      // the last group
      {9999, '=', "non-zero bits before padding"},
  };
  for (const Fault& fault : faults) {
    std::string text = valid;
    text[fault.at] = fault.character;
    const size_t reported = fault.at == 9999 ? 9996 : fault.at;
    try {
      DecodeBase64(text);
      ADD_FAILURE() << "decoded with a fault at " << fault.at;
    } catch (const EBase64Error& error) {
      EXPECT_EQ(error.Message(), "Invalid base64 text: " + std::string(fault.reason) +
                                     " at position " + std::to_string(reported));
    }
  }
}

// The bytes come from a secure source, so only what every draw must satisfy
// is checked: never 255, and over many draws every other value shows up.
TEST(RandomByteTest, CoversZeroTo254AndNever255) {
  std::array<int, 256> seen{};
  for (int i = 0; i < 100000; ++i) ++seen[RandomByteBelow255()];
  EXPECT_EQ(seen[255], 0);
  for (int value = 0; value < 255; ++value) EXPECT_GT(seen[value], 0) << value;
}

}  // namespace
}  // namespace halvern::platform
