#include "platform/http/HttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/http/testing/RawHttp.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RawHttpConnection;
using testing::RawRequest;

// Answers "<method> <path>"; the path "/status/<n>" answers with status n,
// "/boom" raises.
HttpAnswer Echo(std::string_view method, std::string_view path) {
  HttpAnswer answer;
  answer.body = std::string(method) + " " + std::string(path);
  if (path.starts_with("/status/")) answer.status = std::stoi(std::string(path.substr(8)));
  if (answer.status == 405) answer.allow = "GET";
  if (path == "/boom") throw Exception("boom");
  return answer;
}

TEST(HttpServerTest, AnswersEachRequestWithWhatTheHandlerReturns) {
  HttpServer server("127.0.0.1", 0, Echo);
  ASSERT_NE(server.Port(), 0);
  struct Case {
    std::string method, path, body;
    int status;
    std::string answer_body, header;
  } cases[] = {
      {"GET", "/metrics", "", 200, "GET /metrics", "Content-Type: text/plain; charset=utf-8"},
      {"GET", "/a/b?x=1&y=2", "", 200, "GET /a/b", ""},  // the query string is left out
      {"GET", "/status/404", "", 404, "GET /status/404", ""},
      {"DELETE", "/status/405", "", 405, "DELETE /status/405", "Allow: GET"},
      {"POST", "/x", std::string(100000, 'p'), 200, "POST /x", ""},  // the body is never read
      {"GET", "/boom", "", 500, "internal error\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const testing::RawHttpAnswer answer = RawRequest(server.Port(), c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer_body);
    EXPECT_THAT(answer.head, HasSubstr(c.header));
  }
}

TEST(HttpServerTest, FailsToStartWithTheReason) {
  HttpServer first("127.0.0.1", 0, Echo);
  struct Case {
    std::string address;
    uint16_t port;
    std::string message;
  } cases[] = {
      {"127.0.0.1", first.Port(), "Address already in use"},
      {"localhost", 0, "Not a numeric IP address: 'localhost'"},
      {"127.0.0.1:80", 0, "Not a numeric IP address"},
      {"", 0, "Not a numeric IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    try {
      HttpServer second(c.address, c.port, Echo);
      ADD_FAILURE() << "started";
    } catch (const EHttpServerError& error) {
      EXPECT_THAT(error.Message(), HasSubstr(c.message));
    }
  }
}

// Clients that connect and say nothing are closed once the head limit has
// passed; a client beyond the slots is served meanwhile.
TEST(HttpServerTest, SilentClientsAreClosedAfterTheHeadLimitAndTheNextOneIsServed) {
  HttpServer::Limits limits;
  limits.connections = 2;
  limits.head_timeout = 1s;
  HttpServer server("127.0.0.1", 0, Echo, limits);

  std::vector<std::unique_ptr<RawHttpConnection>> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<RawHttpConnection>(server.Port()));
  RawHttpConnection waiting(server.Port());
  ASSERT_TRUE(waiting.Send("GET /third HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));

  for (auto& connection : silent) EXPECT_TRUE(connection->ClosedByServer());
  EXPECT_THAT(waiting.ReadToEnd(), HasSubstr("GET /third"));
}

TEST(HttpServerTest, HalfWrittenRequestIsClosedAfterTheHeadLimit) {
  HttpServer::Limits limits;
  limits.head_timeout = 1s;
  HttpServer server("127.0.0.1", 0, Echo, limits);
  RawHttpConnection stalled(server.Port());
  ASSERT_TRUE(stalled.Send("GET /never-finished HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(stalled.ClosedByServer());
  EXPECT_EQ(RawRequest(server.Port(), "GET", "/next").body, "GET /next");
}

// With every slot held by a silent client and a head limit far beyond the
// client's patience, only making room can serve the next client: the
// connection that has waited longest is closed for it.
TEST(HttpServerTest, AClientBeyondTheSlotsClosesTheLongestSilentConnection) {
  HttpServer::Limits limits;
  limits.connections = 3;
  limits.head_timeout = 600s;
  HttpServer server("127.0.0.1", 0, Echo, limits);
  // A request after each silent client shows the server has taken it; the
  // third finds the three slots taken.
  std::vector<std::unique_ptr<RawHttpConnection>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<RawHttpConnection>(server.Port()));
    EXPECT_EQ(RawRequest(server.Port(), "GET", "/turn").body, "GET /turn") << i;
  }
  EXPECT_TRUE(silent[0]->ClosedByServer());
  // The others kept their slots: each can still ask.
  for (size_t i = 1; i < silent.size(); ++i) {
    ASSERT_TRUE(silent[i]->Send("GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(silent[i]->ReadToEnd(), HasSubstr("GET /later")) << i;
  }
}

// A watchdog asking for its page while 200 idle connections are held (a port
// scanner, a stuck proxy, a misbehaving client) is answered. The idle clients
// do not wait for their connections: those the server has not taken yet stay
// in its listen queue (or retry to get in), as they would in the field. The
// bounds, 10 s in all as a watchdog's curl would wait, are its patience, not
// a speed measured.
TEST(HttpServerTest, ReadyIsAnsweredWhile200IdleConnectionsAreHeld) {
  HttpServer server("127.0.0.1", 0, Echo);
  std::vector<std::unique_ptr<RawHttpConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawHttpConnection>(server.Port(), 0s));
  }
  RawHttpConnection watchdog(server.Port(), 5s);
  ASSERT_TRUE(watchdog.Connected());
  ASSERT_TRUE(watchdog.Send("GET /ready HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_THAT(watchdog.ReadToEnd(5s), HasSubstr("GET /ready"));
}

// A request head beyond the connection's memory budget is never answered as
// a request (a 4xx, or the connection closed) and costs the next client nothing.
TEST(HttpServerTest, RequestHeadBeyondTheMemoryBudgetIsRefused) {
  HttpServer::Limits limits;
  limits.connection_memory = 8 * 1024;
  HttpServer server("127.0.0.1", 0, Echo, limits);
  RawHttpConnection big(server.Port());
  ASSERT_TRUE(big.Send("GET /big HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(20000, 'f') + "\r\n\r\n"));
  const testing::RawHttpAnswer answer = testing::SplitAnswer(big.ReadToEnd());
  EXPECT_THAT(answer.body, ::testing::Not(HasSubstr("GET /big")));
  EXPECT_TRUE(answer.status == 0 || (answer.status >= 400 && answer.status < 500)) << answer.status;
  EXPECT_EQ(RawRequest(server.Port(), "GET", "/next").body, "GET /next");
}

// HEAD is answered with the head of what GET would send, without its body.
TEST(HttpServerTest, HeadIsAnsweredWithoutTheBody) {
  HttpServer server("127.0.0.1", 0, Echo);
  const testing::RawHttpAnswer answer = RawRequest(server.Port(), "HEAD", "/page");
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.head, HasSubstr("Content-Length: 10"));
  EXPECT_EQ(answer.body, "");
}

}  // namespace
}  // namespace halvern::platform
