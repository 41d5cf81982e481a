#include "platform/http/detail/DigestAuthorization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvern::platform::detail {
namespace {

using ::testing::HasSubstr;

// The example of RFC 2617, section 3.5.
TEST(DigestAuthorizationTest, AnswersTheRfcExample) {
  const std::optional<DigestChallenge> challenge = ParseDigestChallenge(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(DigestAuthorization(*challenge, {"Mufasa", "Circle Of Life"}, "GET", "/dir/index.html",
                                "0a4f113b"),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "algorithm=MD5, response=\"6629fae49393a05397450978507c4ef1\", qop=auth, "
            "nc=00000001, cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(DigestAuthorizationTest, QuotesAndEscapesWhatTheHeaderCarries) {
  const std::optional<DigestChallenge> challenge =
      ParseDigestChallenge("digest nonce=abc, realm=\"a \\\"b\\\" c\", algorithm=md5-sess");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->realm, "a \"b\" c");
  EXPECT_TRUE(challenge->session);
  EXPECT_FALSE(challenge->qop_auth);
  const std::string header =
      DigestAuthorization(*challenge, {"ad\"min", "pw"}, "POST", "/a?b=1", "c0");
  EXPECT_THAT(header, HasSubstr("username=\"ad\\\"min\""));
  EXPECT_THAT(header, HasSubstr("realm=\"a \\\"b\\\" c\""));
  EXPECT_THAT(header, HasSubstr("algorithm=MD5-sess"));
  EXPECT_THAT(header, ::testing::Not(HasSubstr("qop=")));
}

// What is left to the system's own client (or refused): other schemes,
// algorithms and protections, and a challenge without a nonce.
TEST(DigestAuthorizationTest, ChallengesItDoesNotAnswer) {
  for (const char* header : {"Basic realm=\"x\"", "Digest realm=\"x\"",
                             "Digest nonce=\"n\", algorithm=SHA-256",
                             "Digest nonce=\"n\", qop=\"auth-int\"", "Digestive nonce=\"n\"", ""}) {
    EXPECT_FALSE(ParseDigestChallenge(header)) << header;
  }
}

}  // namespace
}  // namespace halvern::platform::detail
