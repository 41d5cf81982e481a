#include "platform/http/HttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/http/testing/HttpPeer.h"
#include "testing/LoopbackSocket.h"

namespace halvern::platform {
namespace {

using ::testing::HasSubstr;

using halvern::testing::LoopbackSocket;

// A missed deadline in the system's words: libcurl's "Timeout was reached",
// "... timed out after ..." or "Connection timeout after ...", depending on
// which of its checks sees it first; WinHTTP's "The operation timed out".
// (GoogleTest's regular expressions on Windows have no classes or groups.)
auto SaysTimedOut() {
  return ::testing::AnyOf(HasSubstr("Timeout"), HasSubstr("timeout"), HasSubstr("timed out"));
}

std::string PortOf(const LoopbackSocket& socket) {
  return std::to_string(socket.Port());
}

// Sets (or, with nullptr, removes) an environment variable of this process.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// GET with the given limits; returns the message of the EHTTPError it must raise.
std::string GetFailure(const std::string& url, HttpClient::Limits limits = {}) {
  HttpClient client(limits);
  std::string response = "untouched";
  try {
    client.Get(url, response);
  } catch (const EHTTPError& error) {
    EXPECT_EQ(response, "untouched");
    return error.Message();
  }
  ADD_FAILURE() << "no EHTTPError for " << url;
  return {};
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(peer_.Port(), 0) << "the test device did not start"; }

  std::string Url(const std::string& path) const { return peer_.Url(path); }

  testing::HttpPeer peer_;
};

TEST_F(HttpClientTest, GetOf2xxAnswerFillsTheResponse) {
  HttpClient client;
  std::string response;
  client.Get(Url("/status/200/hello"), response);
  EXPECT_EQ(response, "hello");
  EXPECT_EQ(client.ResponseCode(), 200);

  client.Get(Url("/status/203/other"), response);
  EXPECT_EQ(response, "other");
  EXPECT_EQ(client.ResponseCode(), 203);
}

TEST_F(HttpClientTest, ResponseCodeIsMinusOneBeforeAnyAnswer) {
  EXPECT_EQ(HttpClient().ResponseCode(), -1);
}

TEST_F(HttpClientTest, BodyIsKeptByteForByte) {
  HttpClient client;
  std::string response;
  client.Get(Url("/bytes"), response);
  EXPECT_EQ(response, std::string("\xE7\xE3\x00\xFF", 4));
}

struct ProtocolErrorCase {
  int status;
  const char* body;
  const char* status_line;
};

void PrintTo(const ProtocolErrorCase& c, std::ostream* os) {
  *os << c.status;
}

class HttpClientProtocolErrorTest : public HttpClientTest,
                                    public ::testing::WithParamInterface<ProtocolErrorCase> {};

TEST_P(HttpClientProtocolErrorTest, FinalStatusOutside2xxRaisesWithStatusAndBody) {
  const ProtocolErrorCase& c = GetParam();
  HttpClient client;
  std::string response = "untouched";
  try {
    client.Get(Url("/status/" + std::to_string(c.status) + "/" + c.body), response);
    FAIL() << "no protocol error for " << c.status;
  } catch (const EHTTPProtocolException& error) {
    EXPECT_EQ(error.ErrorCode(), c.status);
    EXPECT_EQ(error.ErrorMessage(), c.body);
    EXPECT_EQ(error.Message(), c.status_line);
  }
  EXPECT_EQ(client.ResponseCode(), c.status);
  EXPECT_EQ(response, "untouched");
}

// 301 and 302 carry a Location that must not be followed.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpClientProtocolErrorTest,
    ::testing::Values(ProtocolErrorCase{301, "moved", "HTTP/1.1 301 Moved Permanently"},
                      ProtocolErrorCase{302, "", "HTTP/1.1 302 Found"},
                      ProtocolErrorCase{404, "nope", "HTTP/1.1 404 Not Found"},
                      ProtocolErrorCase{500, "boom", "HTTP/1.1 500 Internal Server Error"}));

TEST_F(HttpClientTest, PostSendsExactlyTheBodyBytes) {
  for (const std::string& body : {std::string("hi"), std::string("a\0\xFF\r\n", 5)}) {
    HttpClient client;
    std::string response;
    client.Post(Url("/echo"), body, response);
    EXPECT_EQ(response, body);
    EXPECT_EQ(client.ResponseCode(), 200);
  }
}

TEST_F(HttpClientTest, PostDoesNotWaitForContinue) {
  HttpClient client;
  std::string response;
  client.Post(Url("/headers"), std::string(4096, 'x'), response);
  EXPECT_EQ(response.find("Expect"), std::string::npos) << response;
}

TEST_F(HttpClientTest, CredentialsInTheUrlAreNotSent) {
  HttpClient client;
  std::string response;
  client.Get("http://user:secret@127.0.0.1:" + std::to_string(peer_.Port()) + "/headers", response);
  EXPECT_EQ(response.find("Authorization"), std::string::npos) << response;
}

// One client for exchanges that differ in every way that could leak: with
// and without credentials, POST and GET, over the body cap and within it.
// The device sees each exchange as if the client were new.
TEST_F(HttpClientTest, OneClientCarriesNothingFromOneExchangeToTheNext) {
  const std::string credentials = std::string(testing::HttpPeer::kUser) + ":" +
                                  testing::HttpPeer::kPassword;
  HttpClient client;
  std::string response;

  client.Post(peer_.UrlWith(credentials, "/basic/a"), "secret body", response);
  ASSERT_EQ(response, "secret body") << "the credentialed POST did not authenticate";

  // Anonymous GET after a credentialed POST: no credentials, method or body.
  client.Get(Url("/seen"), response);
  EXPECT_THAT(response, ::testing::StartsWith("GET\n"));
  EXPECT_THAT(response, ::testing::Not(HasSubstr("Authorization")));
  EXPECT_THAT(response, ::testing::Not(HasSubstr("Content-Length")));
  EXPECT_THAT(response, ::testing::Not(HasSubstr("secret")));
  EXPECT_THAT(response, ::testing::EndsWith("\n\n"));  // no body
  EXPECT_THROW(client.Get(Url("/basic/a"), response), EHTTPProtocolException);
  EXPECT_EQ(client.ResponseCode(), 401) << "the credentials were offered again";

  // An exchange over the cap, then one within the default cap: the cap is
  // the new exchange's, and nothing of the cut-off body is in its answer.
  client.SetLimits({.max_body_size = 4096});
  EXPECT_THROW(client.Get(Url("/sized/5000"), response), EHTTPError);
  client.SetLimits({});
  client.Get(Url("/sized/5000"), response);
  EXPECT_EQ(response, std::string(5000, 'y'));
  client.Get(Url("/seen"), response);
  EXPECT_THAT(response, ::testing::StartsWith("GET\n"));
  EXPECT_THAT(response, ::testing::EndsWith("\n\n"));

  // An anonymous POST after all that: its own body only, still no credentials.
  client.Post(Url("/seen"), "plain", response);
  EXPECT_THAT(response, ::testing::StartsWith("POST\n"));
  EXPECT_THAT(response, HasSubstr("Content-Length: 5\n"));
  EXPECT_THAT(response, ::testing::Not(HasSubstr("Authorization")));
  EXPECT_THAT(response, ::testing::EndsWith("\n\nplain"));

  // Credentials again, by the other scheme: answered as on a new client.
  client.Get(peer_.UrlWith(credentials, "/digest/b"), response);
  EXPECT_EQ(response, "digest b");
}

// ---------------------------------------------------------------- credentials

struct CredentialCase {
  const char* name;
  const char* user_information;  // before "@" in the URL
  const char* path;
  const char* post_body;  // nullptr: GET
  int status;
  const char* body;
};

void PrintTo(const CredentialCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpClientCredentialTest : public HttpClientTest,
                                 public ::testing::WithParamInterface<CredentialCase> {};

// The password "p@ss:w0rd" holds an "@" and a ":", raw or percent-encoded.
TEST_P(HttpClientCredentialTest, UserInformationAnswersTheDevicesBasicOrDigestChallenge) {
  const CredentialCase& c = GetParam();
  HttpClient client;
  std::string response;
  const std::string url = peer_.UrlWith(c.user_information, c.path);
  try {
    c.post_body != nullptr ? client.Post(url, c.post_body, response) : client.Get(url, response);
  } catch (const EHTTPProtocolException& error) {
    response = error.ErrorMessage();
  }
  EXPECT_EQ(client.ResponseCode(), c.status);
  EXPECT_EQ(response, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, HttpClientCredentialTest,
    ::testing::Values(
        CredentialCase{"BasicGet", "admin:p@ss:w0rd", "/basic/a", nullptr, 200, "basic a"},
        CredentialCase{"DigestGet", "admin:p@ss:w0rd", "/digest/a?b=1", nullptr, 200,
                       "digest a?b=1"},
        CredentialCase{"BasicPost", "admin:p@ss:w0rd", "/basic/a", "posted", 200, "posted"},
        CredentialCase{"DigestPost", "admin:p@ss:w0rd", "/digest/a", "posted", 200, "posted"},
        CredentialCase{"PercentEncoded", "adm%69n:p%40ss%3Aw0rd", "/digest/a", nullptr, 200,
                       "digest a"},
        CredentialCase{"WrongPasswordBasic", "admin:p@ss", "/basic/a", nullptr, 401,
                       "who are you"},
        CredentialCase{"WrongPasswordDigest", "admin:p@ss", "/digest/a", nullptr, 401,
                       "who are you"},
        CredentialCase{"WrongUser", "root:p@ss:w0rd", "/digest/a", nullptr, 401, "who are you"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, WithoutUserInformationTheChallengeIsTheAnswer) {
  HttpClient client;
  std::string response;
  EXPECT_THROW(client.Get(Url("/basic/a"), response), EHTTPProtocolException);
  EXPECT_EQ(client.ResponseCode(), 401);
}

// The device that asks for credentials sends the client elsewhere: the
// redirect is not followed, so nothing reaches the other host.
TEST_F(HttpClientTest, CredentialsNeverFollowARedirect) {
  LoopbackSocket elsewhere(LoopbackSocket::Mode::kListening);
  HttpClient client;
  std::string response;
  EXPECT_THROW(
      client.Get(peer_.UrlWith("admin:p@ss:w0rd", "/basic/moved/" + PortOf(elsewhere)), response),
      EHTTPProtocolException);
  EXPECT_EQ(client.ResponseCode(), 302);
  EXPECT_FALSE(elsewhere.SomeoneConnected());
}

TEST_F(HttpClientTest, CredentialsWithAControlCharacterAreRefusedBeforeConnecting) {
  LoopbackSocket listener(LoopbackSocket::Mode::kListening);
  for (const std::string information : {"ad%0D%0AX-Injected: 1:pw", "admin:p%00w", "admin\t:pw"}) {
    const std::string url = "http://" + information + "@127.0.0.1:" + PortOf(listener) + "/";
    EXPECT_THAT(GetFailure(url), HasSubstr("control character")) << information;
  }
  EXPECT_FALSE(listener.SomeoneConnected());
}

TEST(HttpClientMessageTest, FailuresNeverShowThePassword) {
  LoopbackSocket refusing(LoopbackSocket::Mode::kRefusing);
  const std::string messages[] = {
      GetFailure("http://admin:s3cret@127.0.0.1:" + PortOf(refusing) + "/x"),
      GetFailure("http://admin:s3cret@127.0.0.1:99999/x"),
      GetFailure("http://admin:s3cret@/x"),
      GetFailure("http://admin:s3cret@127.0.0.1/x\r\n"),
  };
  for (const std::string& message : messages) {
    EXPECT_THAT(message, ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("admin")));
  }
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsNotUsed) {
  LoopbackSocket proxy(LoopbackSocket::Mode::kRefusing);
  const std::string proxy_url = "http://127.0.0.1:" + PortOf(proxy);
  SetVariable("http_proxy", proxy_url.c_str());
  SetVariable("HTTP_PROXY", proxy_url.c_str());
  HttpClient client;
  std::string response;
  client.Get(Url("/status/200/direct"), response);
  SetVariable("http_proxy", nullptr);
  SetVariable("HTTP_PROXY", nullptr);
  EXPECT_EQ(response, "direct");
}

TEST_F(HttpClientTest, BlankAndHighBytesArePercentEncoded) {
  HttpClient client;
  std::string response;
  client.Get(Url("/a b\xE7?q=\xFF"), response);
  EXPECT_EQ(response, "/a%20b%E7?q=%FF");
}

TEST_F(HttpClientTest, SchemeIsMatchedWithoutRegardToCase) {
  HttpClient client;
  std::string response;
  client.Get("HTTP://127.0.0.1:" + std::to_string(peer_.Port()) + "/x", response);
  EXPECT_EQ(response, "/x");
}

TEST_F(HttpClientTest, SlowAnswerWithinTheLimitArrives) {
  HttpClient client;
  std::string response;
  client.Get(Url("/slow/0.3"), response);
  EXPECT_EQ(response, "late");
}

TEST_F(HttpClientTest, AnswerPastTheTimeLimitFails) {
  HttpClient::Limits limits;
  limits.exchange_timeout = std::chrono::milliseconds(300);
  const std::string message = GetFailure(Url("/slow/5"), limits);
  EXPECT_THAT(message, HasSubstr("HTTP request to " + Url("/slow/5") + " failed: "));
  EXPECT_THAT(message, SaysTimedOut());
}

TEST_F(HttpClientTest, ConnectionDroppedMidBodyFails) {
  EXPECT_THAT(GetFailure(Url("/drop")), HasSubstr("HTTP request to " + Url("/drop") + " failed: "));
}

TEST_F(HttpClientTest, ChunkedBodyUpToTheCapArrivesWhole) {
  HttpClient client({.max_body_size = 65536});
  std::string response;
  client.Get(Url("/chunked/65536"), response);
  EXPECT_EQ(response, std::string(65536, 'x'));
}

TEST_F(HttpClientTest, BodyOverTheCapFails) {
  HttpClient::Limits limits;
  limits.max_body_size = 65536;
  // A chunked body announces no length; the other one is refused on its header.
  for (const char* path : {"/chunked/1048576", "/sized/65537"}) {
    EXPECT_EQ(GetFailure(Url(path), limits),
              "HTTP answer from " + Url(path) + " exceeds the limit of 65536 bytes");
  }
}

TEST(HttpClientFailureTest, RefusedConnectionFails) {
  LoopbackSocket refusing(LoopbackSocket::Mode::kRefusing);
  const std::string url = "http://127.0.0.1:" + PortOf(refusing) + "/x";
  EXPECT_THAT(GetFailure(url), HasSubstr("HTTP request to " + url + " failed: "));
}

TEST(HttpClientFailureTest, ConnectPastTheTimeLimitFails) {
  LoopbackSocket full(LoopbackSocket::Mode::kFull);
  const std::string url = "http://127.0.0.1:" + PortOf(full) + "/x";
  const std::string message = GetFailure(url, {.connect_timeout = std::chrono::milliseconds(300)});
  EXPECT_THAT(message, HasSubstr("HTTP request to " + url + " failed: "));
  EXPECT_THAT(message, SaysTimedOut());
}

// Each failure tells its kind, so that the caller can answer it.
TEST_F(HttpClientTest, FailuresSayWhatKindTheyAre) {
  LoopbackSocket refusing(LoopbackSocket::Mode::kRefusing);
  struct Case {
    std::string url;
    HttpClient::Limits limits;
    HttpFailure failure;
  } cases[] = {
      {"ftp://127.0.0.1/x", {}, HttpFailure::kRefusedUrl},
      {"http://127.0.0.1:" + PortOf(refusing) + "/x", {}, HttpFailure::kUnreachable},
      {Url("/drop"), {}, HttpFailure::kUnreachable},
      {Url("/slow/5"),
       {.exchange_timeout = std::chrono::milliseconds(300)},
       HttpFailure::kTimedOut},
      {Url("/sized/5000"), {.max_body_size = 4096}, HttpFailure::kTooLarge},
      {Url("/chunked/50000"), {.max_body_size = 4096}, HttpFailure::kTooLarge},
  };
  for (const Case& c : cases) {
    HttpClient client(c.limits);
    std::string response;
    try {
      client.Get(c.url, response);
      ADD_FAILURE() << "no failure for " << c.url;
    } catch (const EHTTPError& error) {
      EXPECT_EQ(error.Failure(), c.failure) << c.url << ": " << error.Message();
    }
  }
}

// Abort from another thread ends an exchange that waits for its answer, and
// one that has not started yet, without waiting for any time limit.
TEST_F(HttpClientTest, AbortEndsTheExchangeAtOnce) {
  for (const bool abort_first : {false, true}) {
    HttpClient client;
    if (abort_first) client.Abort();
    std::optional<HttpFailure> failure;
    std::thread exchange([&] {
      std::string response;
      try {
        client.Get(Url("/hang"), response);
      } catch (const EHTTPError& error) {
        failure = error.Failure();
      }
    });
    if (!abort_first) {
      EXPECT_TRUE(peer_.AwaitLine("HANG"));
      client.Abort();
    }
    exchange.join();
    EXPECT_EQ(failure, HttpFailure::kAborted) << abort_first;
  }
}

TEST(HttpClientLimitsTest, ProgramBoundsAreTheDefaults) {
  const HttpClient::Limits limits;
  EXPECT_EQ(limits.connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(limits.exchange_timeout, std::chrono::seconds(60));
  EXPECT_EQ(limits.max_body_size, size_t{256} << 20);
}

TEST(HttpClientFailureTest, UnknownHostFails) {
  HttpClient client;
  std::string response;
  EXPECT_THROW(client.Get("http://no-such-device.invalid/x", response), EHTTPError);
}

// A device written by name whose name server reads every question and never
// answers: its lookup is given up at the connection's bound and the request
// fails as timed out, instead of waiting out the resolver (a minute here).
// A plain device is looked up by the system's HTTP client; a pinned https
// one first by our own, which asks for its certificate before the request.
// Needs a run whose name server leaves a zone unanswered, as
// scripts/windows/test.sh provides (on Linux, posix/HttpClientLookup_test.cpp
// starts one of its own).
TEST(HttpClientFailureTest, ASilentNameServerIsGivenUpAtTheConnectionsBound) {
  const char* zone = std::getenv("HALVERN_SILENT_NAME_SERVER");
  if (zone == nullptr || *zone == '\0') {
    GTEST_SKIP() << "no silent name server in this run (HALVERN_SILENT_NAME_SERVER)";
  }
  HttpClient::Limits limits;
  limits.connect_timeout = std::chrono::milliseconds(1000);
  ConnectionPolicy pinned;
  pinned.pins.push_back(CertificateFingerprint{});
  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    HttpClient client(limits);
    client.SetConnectionPolicy(pinned);
    const std::string url = scheme + "://device." + zone + ":8080/x";
    std::string response;
    try {
      client.Get(url, response);
      ADD_FAILURE() << "answered";
    } catch (const EHTTPError& error) {
      EXPECT_EQ(error.Failure(), HttpFailure::kTimedOut) << error.Message();
      EXPECT_THAT(error.Message(), HasSubstr("HTTP request to " + url + " failed: "));
    }
  }
}

struct RejectedUrlCase {
  const char* name;
  std::string url;  // "P" stands for the listening port
  const char* reason;
};

void PrintTo(const RejectedUrlCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr char kNotHttp[] = "only absolute http:// or https:// URLs with a host are requested";
constexpr char kControl[] = "it holds a control character";

class HttpClientRejectedUrlTest : public ::testing::TestWithParam<RejectedUrlCase> {};

// Each of these fails before any connection: the listening socket stays untouched.
TEST_P(HttpClientRejectedUrlTest, FailsBeforeConnecting) {
  LoopbackSocket listener(LoopbackSocket::Mode::kListening);
  std::string url = GetParam().url;
  if (const size_t p = url.find('P'); p != std::string::npos) url.replace(p, 1, PortOf(listener));
  for (const bool post : {false, true}) {
    HttpClient client;
    std::string response;
    try {
      post ? client.Post(url, "hi", response) : client.Get(url, response);
      FAIL() << "no failure";
    } catch (const EHTTPError& error) {
      EXPECT_THAT(error.Message(), HasSubstr("Refused URL \""));
      EXPECT_THAT(error.Message(), HasSubstr(GetParam().reason));
    }
    EXPECT_FALSE(listener.SomeoneConnected());
    EXPECT_EQ(client.ResponseCode(), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HttpClientRejectedUrlTest,
    ::testing::Values(
        RejectedUrlCase{"Empty", "", kNotHttp}, RejectedUrlCase{"PathOnly", "/x", kNotHttp},
        RejectedUrlCase{"SchemeRelative", "//127.0.0.1:P/x", kNotHttp},
        RejectedUrlCase{"HttpsWithoutHost", "https:///x", kNotHttp},
        RejectedUrlCase{"HttpsPortOutOfRange", "https://127.0.0.1:99999/x", "Port number"},
        RejectedUrlCase{"File", "file:///etc/passwd", kNotHttp},
        RejectedUrlCase{"Ftp", "ftp://127.0.0.1:P/x", kNotHttp},
        RejectedUrlCase{"SchemeLessFtpHost", "ftp.example/x", kNotHttp},
        RejectedUrlCase{"SchemeLessHostAndPort", "127.0.0.1:P/x", kNotHttp},
        RejectedUrlCase{"EmptyHost", "http:///x", kNotHttp},
        RejectedUrlCase{"OneSlash", "http:/127.0.0.1:P/x", kNotHttp},
        RejectedUrlCase{"NoHostBeforePort", "http://:P/x", "No host part in the URL"},
        RejectedUrlCase{"PortOutOfRange", "http://127.0.0.1:99999/x", "Port number"},
        RejectedUrlCase{"BlankInHost", "http://127.0.0.1%20:P/x", "Bad hostname"},
        RejectedUrlCase{"BackslashAfterHost", "http://127.0.0.1\\:P/x", "Bad hostname"},
        RejectedUrlCase{"UnclosedIpv6", "http://[::1:P/x", "Bad IPv6 address"},
        RejectedUrlCase{"CrLfInside", "http://127.0.0.1:P/x\r\nX-Injected: 1", kControl},
        RejectedUrlCase{"TabInside", "http://127.0.0.1:P/\tx", kControl},
        RejectedUrlCase{"DeleteInside", "http://127.0.0.1:P/x\x7F", kControl},
        RejectedUrlCase{"ZeroByteInside", std::string("http://127.0.0.1:P/x\0y", 23), kControl}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientMessageTest, RefusedUrlIsShownPrintableAndWithoutCredentials) {
  EXPECT_EQ(GetFailure("https://user:secret@device/a\r\n"),
            "Refused URL \"https://device/a%0D%0A\": " + std::string(kControl));
}

}  // namespace
}  // namespace halvern::platform
