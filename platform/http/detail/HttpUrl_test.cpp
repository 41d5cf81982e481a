#include "platform/http/detail/HttpUrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/http/DeviceCredentials.h"
#include "platform/http/HttpClient.h"

namespace halvern::platform::detail {
namespace {

using ::testing::HasSubstr;

// These tables run on every system: the client requests the same URLs
// everywhere, whatever library carries the exchange.

struct AcceptedUrlCase {
  const char* name;
  std::string url;
  const char* host;  // as HttpUrl keeps it
  const char* target;
};

void PrintTo(const AcceptedUrlCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpUrlAcceptedTest : public ::testing::TestWithParam<AcceptedUrlCase> {};

TEST_P(HttpUrlAcceptedTest, IsRequestedAndSplitIntoHostAndTarget) {
  const AcceptedUrlCase& c = GetParam();
  EXPECT_NO_THROW(HttpClient::CheckUrl(c.url));
  const HttpUrl parsed = CheckHttpUrl(SplitCredentials(c.url).url);
  EXPECT_EQ(parsed.host, c.host);
  EXPECT_EQ(parsed.target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HttpUrlAcceptedTest,
    ::testing::Values(
        AcceptedUrlCase{"Plain", "http://10.0.0.9/state", "10.0.0.9", "/state"},
        AcceptedUrlCase{"NoPath", "http://device", "device", "/"},
        AcceptedUrlCase{"SchemeInCapitals", "HTTP://Device:8080/a", "Device", "/a"},
        AcceptedUrlCase{"EmptyPort", "http://device:/a", "device", "/a"},
        AcceptedUrlCase{"PortWithLeadingZeros", "http://device:0080/a", "device", "/a"},
        AcceptedUrlCase{"QueryKeptFragmentDropped", "http://device?x=1#top", "device", "/?x=1"},
        AcceptedUrlCase{"BlankAndBackslashInPath", "http://device/a b\\c", "device", "/a%20b\\c"},
        AcceptedUrlCase{"NamePunctuation", "http://a_b-c.d~e/", "a_b-c.d~e", "/"},
        AcceptedUrlCase{"EncodedLetterInName", "http://a%2Db/", "a%2Db", "/"},
        AcceptedUrlCase{"NameBeyondAscii", "http://c\xC3\xA2mera/", "c%C3%A2mera", "/"},
        AcceptedUrlCase{"UserInformation", "http://admin:p%40ss@device/x", "device", "/x"},
        AcceptedUrlCase{"Ipv6", "http://[::1]:8080/x", "[::1]", "/x"},
        AcceptedUrlCase{"Ipv6MappedIpv4", "http://[::ffff:10.0.0.9]/", "[::ffff:10.0.0.9]", "/"},
        AcceptedUrlCase{"Ipv6WithZone", "http://[fe80::1%25eth0]/", "[fe80::1%25eth0]", "/"},
        AcceptedUrlCase{"Ipv6WithBareZone", "http://[fe80::1%eth0]/", "[fe80::1%eth0]", "/"},
        AcceptedUrlCase{"Ipv6WithEncodedZone", "http://[fe80::1%25e%2Dth.0_~]/",
                        "[fe80::1%25e%2Dth.0_~]", "/"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedUrlCase {
  const char* name;
  std::string url;
  const char* reason;
};

void PrintTo(const RefusedUrlCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr char kBadHost[] = "Bad hostname";
constexpr char kBadIpv6[] = "Bad IPv6 address";
constexpr char kBadPort[] = "Port number was not a decimal number between 0 and 65535";

class HttpUrlRefusedTest : public ::testing::TestWithParam<RefusedUrlCase> {};

TEST_P(HttpUrlRefusedTest, IsRefusedWithItsReason) {
  const RefusedUrlCase& c = GetParam();
  try {
    HttpClient::CheckUrl(c.url);
    FAIL() << "accepted";
  } catch (const EHTTPError& error) {
    EXPECT_EQ(error.Failure(), HttpFailure::kRefusedUrl);
    EXPECT_THAT(error.Message(), HasSubstr("Refused URL \""));
    EXPECT_THAT(error.Message(), HasSubstr(c.reason));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HttpUrlRefusedTest,
    ::testing::Values(RefusedUrlCase{"BlankInName", "http://dev ice/x", kBadHost},
                      RefusedUrlCase{"EncodedBlankInName", "http://dev%20ice/x", kBadHost},
                      RefusedUrlCase{"BackslashAfterName", "http://device\\x", kBadHost},
                      RefusedUrlCase{"BackslashAfterPort", "http://device:80\\x", kBadPort},
                      RefusedUrlCase{"ParenthesesInName", "http://dev(ice)/x", kBadHost},
                      RefusedUrlCase{"CommaInName", "http://a,b/x", kBadHost},
                      RefusedUrlCase{"SemicolonInName", "http://a;b/x", kBadHost},
                      RefusedUrlCase{"EqualsInName", "http://a=b/x", kBadHost},
                      RefusedUrlCase{"QuoteInName", "http://a'b/x", kBadHost},
                      RefusedUrlCase{"BracesInName", "http://a{b}/x", kBadHost},
                      RefusedUrlCase{"LoneClosingBracket", "http://a]/x", kBadHost},
                      RefusedUrlCase{"BracketInsideName", "http://a[b/x", kBadHost},
                      RefusedUrlCase{"EncodedSlashInName", "http://a%2Fb/x", kBadHost},
                      RefusedUrlCase{"EncodedAtInName", "http://a%40b/x", kBadHost},
                      RefusedUrlCase{"EncodedZeroByteInName", "http://a%00b/x", kBadHost},
                      RefusedUrlCase{"EncodedLineEndInName", "http://a%0Ab/x", kBadHost},
                      RefusedUrlCase{"UnclosedIpv6", "http://[::1/x", kBadIpv6},
                      RefusedUrlCase{"EmptyBrackets", "http://[]/x", kBadIpv6},
                      RefusedUrlCase{"NoIpv6InBrackets", "http://[device]/x", kBadIpv6},
                      RefusedUrlCase{"Ipv4InBrackets", "http://[10.0.0.9]/x", kBadIpv6},
                      RefusedUrlCase{"TwoGapsInIpv6", "http://[1::2::3]/x", kBadIpv6},
                      RefusedUrlCase{"EmptyBareZone", "http://[fe80::1%]/x", kBadIpv6},
                      RefusedUrlCase{"EmptyZone", "http://[fe80::1%25]/x", kBadIpv6},
                      RefusedUrlCase{"BackslashAndAtInZone", "http://[fe80::1%25a\\@b]/x",
                                     kBadIpv6},
                      RefusedUrlCase{"TextAfterIpv6", "http://[::1]x/", kBadPort},
                      RefusedUrlCase{"TwoPorts", "http://device:80:80/x", kBadHost}),
    [](const auto& info) { return std::string(info.param.name); });

// The name a device's certificate is checked against.
TEST(HttpUrlTest, CertificateHostDropsTheBracketsAndZoneOfAnIpv6Address) {
  for (const auto& [url, host] : std::initializer_list<std::pair<const char*, const char*>>{
           {"https://nvr.site.lan/x", "nvr.site.lan"},
           {"https://192.168.10.21/", "192.168.10.21"},
           {"https://[::1]:8443/", "::1"},
           {"https://[fe80::1%25eth0]/", "fe80::1"}}) {
    EXPECT_EQ(CheckHttpUrl(url).CertificateHost(), host) << url;
  }
}

}  // namespace
}  // namespace halvern::platform::detail
