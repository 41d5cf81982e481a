#include "app/relay/RelayMessage.h"
#include "app/relay/ReplyFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "app/relay/ContentSplit.h"
#include "platform/crypto/Crypto.h"
#include "platform/http/testing/HttpPeer.h"

namespace halvern::app {
namespace {

using namespace std::string_literals;

TEST(ReplyFrameTest, PadsTheIdToTenAndTheStatusToThreeDigits) {
  struct Case {
    std::string id;
    int status;
    std::string frame;
  } cases[] = {
      {"abc", 200, "       abc200"},
      {"", 404, "          404"},
      {"0123456789", 200, "0123456789200"},
      {"0123456789AB", 500, "0123456789AB500"},
      {"x", 7, "         x007"},
      {"x", -5, "         x-005"},
      {"x", 1000, "         x1000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyFrame(c.id, c.status, "body"), c.frame + "body");
}

// A reply made as it is sent, in pieces of any room the sender gives, is the
// reply frame's text: for ids and bodies that end at every edge of a piece,
// bodies of all ASCII, all bytes beyond it and the bytes Windows-1252 leaves
// unassigned.
TEST(ReplyFrameTest, AReplyMadeInPiecesIsTheWholeFrame) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string high;
  for (int i = 0; i < 70000; ++i) high += static_cast<char>(0x80 + i % 128);
  const std::string unassigned = "\x81\x8D\x8F\x90\x9D";
  const std::string ids[] = {"7", "0123456789AB", "\xC3\xA9t\xC3\xA9", std::string(40, 'i')};
  const std::string bodies[] = {"", "ok", all, high, unassigned, std::string(100000, 'a') + all};
  for (const std::string& id : ids) {
    for (const std::string& body : bodies) {
      const std::string whole = ReplyFrame(id, 200, body);
      for (const size_t room : {size_t{16}, size_t{17}, size_t{18}, size_t{65536}}) {
        ReplyText reply(id, 200, body);
        ASSERT_EQ(reply.Size(), whole.size()) << id << " " << body.size();
        std::string pieces;
        std::vector<char> piece(room + 1, '\x55');
        while (const size_t count = reply.NextPiece(piece.data(), room)) {
          ASSERT_LE(count, room);
          pieces.append(piece.data(), count);
        }
        EXPECT_EQ(piece[room], '\x55') << "wrote past its room of " << room;
        EXPECT_EQ(pieces, whole) << id << " " << body.size() << " in pieces of " << room;
      }
    }
  }
}

// One message through the steps the relay engine takes: read, answered at
// once or asked of the test device through a fresh exchange; the reply frames
// it gave, and the refusal that would end the link.
struct Relayed {
  std::vector<std::string> replies;
  std::optional<RelayRefusal> refusal;
};

class RelayMessageTest : public ::testing::Test {
 protected:
  RelayMessageTest() {
    devices_.Add("dev=" + device_.Url(""));
    devices_.Add("Slash=" + device_.Url("/p/"));
    devices_.Add("twice=" + device_.Url("/first"));
    devices_.Add("TWICE=" + device_.Url("/second"));
    devices_.Add("closed=http://127.0.0.1:1");
    devices_.Add("ftp=ftp://127.0.0.1:1");
    devices_.Add("empty=");
    devices_.Add("api=" + device_.Url("/api"));
  }

  Relayed Relay(const std::string& message, DeviceExchangeFactory new_exchange = NewHttpExchange,
                size_t max_body = platform::HttpClient::kMaxBodySize) {
    Relayed relayed;
    RelayDecision decision = ReadRelayMessage(message, devices_, max_body);
    if (const auto* at_once = std::get_if<AnswerAtOnce>(&decision)) {
      relayed.replies.push_back(
          ReplyFrame(at_once->job.id, at_once->reply.status, at_once->reply.body));
    } else if (const auto* job = std::get_if<RelayJob>(&decision)) {
      const std::optional<ReplyContent> reply =
          ReplyContentFor(*job, new_exchange()->Exchange(job->request));
      if (reply) relayed.replies.push_back(ReplyFrame(job->id, reply->status, reply->body));
    } else if (const auto* refusal = std::get_if<RelayRefusal>(&decision)) {
      relayed.refusal = *refusal;
    }
    return relayed;
  }

  platform::testing::HttpPeer device_;
  DeviceTable devices_;
};

TEST_F(RelayMessageTest, AnsweredRequestsGiveOneReplyWithStatusAndBody) {
  ASSERT_NE(device_.Port(), 0);
  struct Case {
    const char* message;
    std::string reply;
  } cases[] = {
      {R"({"requestId":"abc","deviceId":"dev","targetUrl":"a/b?x=1"})", "       abc200/a/b?x=1"},
      {R"({"deviceId":"dev","targetUrl":"p"})", "          200/p"},
      {R"({"requestId":42,"deviceId":"dev","targetUrl":"p"})", "        42200/p"},
      {R"({"requestId":"0123456789AB","deviceId":"dev"})", "0123456789AB200/"},
      {R"({"requestId":"r","deviceId":"DEV","targetUrl":"case"})", "         r200/case"},
      {R"({"requestId":"r","deviceId":"twice","targetUrl":"x"})", "         r200/first/x"},
      {R"({"requestId":"r","deviceId":"slash","targetUrl":"/x"})", "         r200/p//x"},
      {R"({"requestId":"r","deviceId":"slash"})", "         r200/p/"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":""})",
       "         r200/echo"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "         r200hi"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"status/404/nope"})", "         r404nope"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"status/301/moved"})",
       "         r301moved"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"status/500/sorry"})",
       "         r500sorry"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"bytes"})",
       "         r200\xC3\xA7\xC3\xA3\0\xC3\xBF"s},
      // The id comes back in UTF-8, padded by characters.
      {"{\"requestId\":\"\xC3\xA7\xC3\xA3\",\"deviceId\":\"dev\",\"targetUrl\":\"p\"}",
       "        \xC3\xA7\xC3\xA3"
       "200/p"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":5})", "         r500Invalid request id"},
      {R"({"requestId":"r","deviceId":"closed","targetUrl":null})",
       "         r500Invalid request id"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":["x"]})",
       "         r500Invalid request id"},
  };
  for (const Case& c : cases) {
    const Relayed relayed = Relay(c.message);
    EXPECT_FALSE(relayed.refusal) << c.message;
    EXPECT_EQ(relayed.replies, std::vector<std::string>{c.reply}) << c.message;
  }
}

// Ids beyond ASCII come back as the UTF-8 they were, padded by characters,
// and the device's action happens once; targets beyond ASCII reach the
// device percent-encoded as UTF-8.
TEST_F(RelayMessageTest, IdsAndTargetsBeyondAsciiSurviveAsUtf8) {
  ASSERT_NE(device_.Port(), 0);
  struct Case {
    std::string message;
    std::string reply;
  } cases[] = {
      {R"({"requestId":"café","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "      café200hi"},
      {R"({"requestId":"中","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "         中200hi"},
      {R"({"requestId":"😀","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "         😀200hi"},
      {R"({"requestId":"\u4e2d\ud83d\ude00","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "        中😀200hi"},
      {R"({"requestId":"ãéíóúçãõâêôà","deviceId":"dev","targetUrl":"echo","content":"aGk="})",
       "ãéíóúçãõâêôà200hi"},
      {R"({"requestId":"r","deviceId":"api","targetUrl":"photo中.jpg"})",
       "         r200/api/photo%E4%B8%AD.jpg"},
      {R"({"requestId":"r","deviceId":"api","targetUrl":"a/./b/../c?x=../y"})",
       "         r200/api/a/c?x=../y"},
  };
  for (const Case& c : cases) {
    const Relayed relayed = Relay(c.message);
    EXPECT_FALSE(relayed.refusal) << c.message;
    EXPECT_EQ(relayed.replies, std::vector<std::string>{c.reply}) << c.message;
  }
}

// A target that climbs above the device's base URL is refused like one that
// leaves its host: no reply, and the device is never asked.
TEST_F(RelayMessageTest, TargetsThatClimbAboveTheBaseUrlAreRefused) {
  int asked = 0;
  const DeviceExchangeFactory counting = [&asked] {
    ++asked;
    return NewHttpExchange();
  };
  for (const char* target : {"../../admin", "%2e%2e/admin", "%2E%2E/admin", "a/../../b", "..",
                             "..\\admin", "a%2f..%2f..%2fb", "./../x"}) {
    const Relayed relayed =
        Relay(std::string(R"({"requestId":"r","deviceId":"api","targetUrl":")") + target + "\"}",
              counting);
    EXPECT_TRUE(relayed.refusal) << target;
    EXPECT_TRUE(relayed.replies.empty()) << target;
  }
  EXPECT_EQ(asked, 0);
}

// A body over the cap ends the exchange while it arrives: a 502 reply, and
// the memory it took stays below four times the cap.
TEST_F(RelayMessageTest, ABodyOverTheCapIsAnswered502WithinBoundedMemory) {
  ASSERT_NE(device_.Port(), 0);
  constexpr size_t kCap = size_t{16} << 20;
  const auto status_kib = [](const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(key)) return std::stol(line.substr(std::strlen(key)));
    }
    return -1L;
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // peak = now
  const long before = status_kib("VmRSS:");
  const Relayed relayed =
      Relay(R"({"requestId":"r","deviceId":"dev","targetUrl":"chunked/100000000"})",
            NewHttpExchange, kCap);
  const long peak = status_kib("VmHWM:");
  ASSERT_EQ(relayed.replies.size(), 1u);
  EXPECT_EQ(relayed.replies[0],
            "         r502Device dev sent a body over the limit of 16777216 bytes");
  RecordProperty("peak_growth_kib", static_cast<int>(peak - before));
  EXPECT_LT(peak - before, static_cast<long>(4 * kCap / 1024));
}

TEST_F(RelayMessageTest, EmptyAndBlankMessagesAreIgnored) {
  for (const char* message : {"", " ", "\r\n\t "}) {
    const Relayed relayed = Relay(message);
    EXPECT_FALSE(relayed.refusal);
    EXPECT_TRUE(relayed.replies.empty());
  }
}

// A message that cannot be read as a request, or whose target would leave
// its device, gets no reply: the link ends with 1008 and the reason.
TEST_F(RelayMessageTest, RequestsThatCannotBeRelayedEndTheLinkWithoutReply) {
  ASSERT_NE(device_.Port(), 0);
  const char* messages[] = {
      "not json",
      R"({"requestId":"r","deviceId":"dev")",
      R"(["x"])",
      R"({"requestId":null,"deviceId":"dev"})",
      R"({"requestId":"r","deviceId":{"a":1}})",
      R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":5})",
      R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":"a*b="})",
      R"({"requestId":"r","deviceId":"dev","targetUrl":"x\r\nHost: evil"})",
      R"({"requestId":"r","deviceId":"dev","targetUrl":"../x"})",
  };
  for (const char* message : messages) {
    const Relayed relayed = Relay(message);
    ASSERT_TRUE(relayed.refusal) << message;
    EXPECT_EQ(relayed.refusal->close_status, 1008) << message;
    EXPECT_FALSE(relayed.refusal->reason.empty()) << message;
    EXPECT_TRUE(relayed.replies.empty()) << message;
  }
}

// Content that is no text cannot be decoded: the reason names what it is.
TEST_F(RelayMessageTest, ContentThatIsNoTextEndsTheLinkNamingItsType) {
  const Relayed relayed =
      Relay(R"({"requestId":"r","deviceId":"dev","targetUrl":"echo","content":5})");
  ASSERT_TRUE(relayed.refusal);
  EXPECT_EQ(relayed.refusal->reason,
            "Could not convert variant of type (Integer) into type (String)");
}

// A device the table does not hold is answered 404 naming it; one whose
// base URL the bridge cannot ask is answered 502. The link stays either way.
TEST_F(RelayMessageTest, DevicesThatCannotBeAskedAreAnsweredAtOnce) {
  struct Case {
    const char* message;
    std::string reply;
  } cases[] = {
      {R"({"requestId":"r","deviceId":"ghostcam","targetUrl":"x"})",
       "         r404Unknown device 'ghostcam'"},
      {R"({"requestId":"r","deviceId":"ghost\u0001cam"})",
       "         r404Unknown device 'ghost\\x01cam'"},
      {R"({"requestId":"r","deviceId":"ftp","targetUrl":"x"})",
       "         r502Device ftp has no absolute http:// or https:// base URL"},
      {R"({"requestId":"r","deviceId":"EMPTY","targetUrl":"x"})",
       "         r502Device empty has no absolute http:// or https:// base URL"},
      // An empty array reads as a message whose every member is missing.
      {"[]", "          404Unknown device ''"},
  };
  for (const Case& c : cases) {
    const Relayed relayed = Relay(c.message);
    EXPECT_FALSE(relayed.refusal) << c.message;
    EXPECT_EQ(relayed.replies, std::vector<std::string>{c.reply}) << c.message;
  }
}

// A device that fails is answered by the bridge: 502 when it cannot be
// reached, drops the connection or sends too much, 504 when it runs out of
// time; the body names the device and says why, on one line.
TEST_F(RelayMessageTest, DeviceFailuresAreAnsweredWithAReasonNamingTheDevice) {
  ASSERT_NE(device_.Port(), 0);
  platform::HttpClient::Limits short_time;
  short_time.exchange_timeout = std::chrono::milliseconds(300);
  struct Case {
    const char* message;
    std::string reply_start;
    DeviceExchangeFactory new_exchange = NewHttpExchange;
  } cases[] = {
      {R"({"requestId":"r","deviceId":"closed","targetUrl":"x"})",
       "         r502Device closed could not be reached: "},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"drop"})",
       "         r502Device dev could not be reached: "},
      {R"({"requestId":"r","deviceId":"DEV","targetUrl":"sized/5000"})",
       "         r502Device dev sent a body over the limit of 4096 bytes"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"chunked/50000"})",
       "         r502Device dev sent a body over the limit of 4096 bytes"},
      {R"({"requestId":"r","deviceId":"dev","targetUrl":"slow/5"})",
       "         r504Device dev did not answer in time: ", HttpExchangeFactory(short_time)},
  };
  for (const Case& c : cases) {
    const Relayed relayed = Relay(c.message, c.new_exchange, 4096);
    EXPECT_FALSE(relayed.refusal) << c.message;
    ASSERT_EQ(relayed.replies.size(), 1u) << c.message;
    EXPECT_TRUE(relayed.replies[0].starts_with(c.reply_start)) << relayed.replies[0];
    EXPECT_EQ(relayed.replies[0].find('\n'), std::string::npos) << relayed.replies[0];
  }
}

// Large messages are read with their content text split off and decoded
// where it stands (ContentSplit.h). What they decide must be what the whole
// message decides: each case is read twice, once with content large enough
// to be split and once with the same members and a few bytes of content, and
// whatever cannot depend on the content (a refusal, an answer at once, a GET)
// must agree; a POST carries the decoded bytes.
class LargeRelayMessageTest : public ::testing::Test {
 protected:
  LargeRelayMessageTest() {
    devices_.Add("dev=http://127.0.0.1:1");
    devices_.Add("c\xE2mera=http://127.0.0.1:1");  // "câmera", the table's code page
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>((i * 7919) >> 5);
    content_ = platform::EncodeBase64(body_);
  }

  // The decision in words; a body by its size and whether it is the one sent.
  std::string Describe(const std::string& message) const {
    const RelayDecision decision = ReadRelayMessage(message, devices_, 1 << 20);
    if (std::holds_alternative<Ignore>(decision)) return "ignored";
    if (const auto* at_once = std::get_if<AnswerAtOnce>(&decision)) {
      return "answered " + ReplyFrame(at_once->job.id, at_once->reply.status, at_once->reply.body);
    }
    if (const auto* refusal = std::get_if<RelayRefusal>(&decision)) {
      return "refused " + std::to_string(refusal->close_status) + " " + refusal->reason;
    }
    const auto& job = std::get<RelayJob>(decision);
    std::string text = "job " + job.id + " " + job.device + " " + job.request.url;
    if (!job.request.body) return text + " GET";
    if (*job.request.body == body_) return text + " POST of the body";
    return text + " POST of " + std::to_string(job.request.body->size()) + " other bytes";
  }

  // `shape` with every "C" placeholder (as "@C@") replaced by `content`.
  static std::string With(std::string shape, const std::string& content) {
    for (size_t at = shape.find("@C@"); at != std::string::npos; at = shape.find("@C@", at)) {
      shape.replace(at, 3, content);
      at += content.size();
    }
    return shape;
  }

  std::string body_ = std::string(96 * 1024, '\0');
  std::string content_;
  DeviceTable devices_;
};

TEST_F(LargeRelayMessageTest, DecidesAsTheWholeMessageDoes) {
  std::string escaped;  // "\/" for every "/": valid JSON, the same text
  for (const char c : content_) escaped += c == '/' ? "\\/" : std::string(1, c);
  ASSERT_NE(escaped.size(), content_.size());
  std::string broken_at_block_edge = content_;
  broken_at_block_edge[4096] = '-';
  const std::string head = R"({"requestId":"7","deviceId":"dev","targetUrl":"t",)";
  struct Case {
    std::string shape;         // "@C@" stands for the content text
    std::string large;         // what the large message decides ("" : as the small one)
    std::string content = "";  // the large content when not content_
  } cases[] = {
      {head + R"("content":"@C@"})", "job 7 dev http://127.0.0.1:1/t POST of the body"},
      {R"( {"content":"@C@" , "deviceId":"c\u00e2mera","requestId":"\u00e9","targetUrl":"t"})",
       "job \xC3\xA9 c\xE2mera http://127.0.0.1:1/t POST of the body"},
      {head + R"("content":"@C@"})", "job 7 dev http://127.0.0.1:1/t POST of the body", escaped},
      // Content whose last group is padded.
      {head + R"("content":"@C@"})",
       "job 7 dev http://127.0.0.1:1/t POST of " + std::to_string(body_.size() + 1) +
           " other bytes",
       platform::EncodeBase64(body_ + "x")},
      // Repeated members: the last one counts, whatever its name's spelling.
      {head + R"("content":"@C@","content":""})", ""},
      {head + R"("content":"","content":"@C@"})",
       "job 7 dev http://127.0.0.1:1/t POST of the body"},
      {head + R"("content":"@C@","content":5})", ""},
      {head + R"("content":"@C@","con\u0074ent":""})", ""},
      {head + R"("content":"@C@","c\u00f6ntent":""})",
       "job 7 dev http://127.0.0.1:1/t POST of the body"},
      // Only the root's member is the content.
      {head + R"("x":{"content":"@C@"},"y":["content","@C@"]})", ""},
      {R"([{"content":"@C@"}])", ""},
      // Requests answered or refused before their content is read.
      {R"({"requestId":"7","deviceId":"ghost","content":"@C@"})", ""},
      {R"({"requestId":"7","deviceId":"dev","targetUrl":"../x","content":"@C@"})", ""},
      {R"({"requestId":[1],"deviceId":"dev","content":"@C@"})", ""},
      // Text after a zero byte that follows the root object is not read.
      {head + "\"content\":\"@C@\"}" + std::string(1, '\0') + "x",
       "job 7 dev http://127.0.0.1:1/t POST of the body"},
      // Content that is no base64 is refused with the whole text's error.
      {head + R"("content":"@C@"})",
       "refused 1008 Invalid base64 text: character outside the alphabet at position 4096",
       broken_at_block_edge},
      {head + R"("content":"@C@"})",
       "refused 1008 Invalid base64 text: length " + std::to_string(content_.size() + 1) +
           " is not a multiple of 4",
       content_ + "A"},
      // Line breaks as a MIME encoder writes them, and a letter beyond ASCII:
      // no base64 once the document holds them.
      {head + R"("content":"@C@"})",
       "refused 1008 Invalid base64 text: character outside the alphabet at position 76",
       content_.substr(0, 76) + "\\n" + content_.substr(77)},
      {head + R"("content":"@C@"})",
       "refused 1008 Invalid base64 text: character outside the alphabet at position 100",
       content_.substr(0, 100) + "\xC3\xA9" + content_.substr(101)},
      // A character beyond U+FFFF is two UTF-16 units, so two characters of
      // the text; a broken UTF-8 sequence is one.
      {head + R"("content":"@C@"})",
       "refused 1008 Invalid base64 text: character outside the alphabet at position 100",
       content_.substr(0, 100) + "\xF0\x9F\x98\x80" + content_.substr(102)},
      {head + R"("content":"@C@"})",
       "refused 1008 Invalid base64 text: length " + std::to_string(content_.size() + 1) +
           " is not a multiple of 4",
       content_.substr(0, 100) + "\xF0\x9F\x98\x80" + content_.substr(101)},
      {head + R"("content":"@C@"})",
       "refused 1008 Invalid base64 text: character outside the alphabet at position 100",
       content_.substr(0, 100) + "\xE2\x82" + content_.substr(101)},
      // Escapes of the alphabet's own characters are those characters.
      {head + R"("content":"@C@"})", "job 7 dev http://127.0.0.1:1/t POST of the body",
       "\\u00" + std::to_string(static_cast<int>(content_[0]) / 16) +
           "0123456789ABCDEF"[content_[0] % 16] + content_.substr(1)},
  };
  for (const Case& c : cases) {
    const std::string large = With(c.shape, c.content.empty() ? content_ : c.content);
    const std::string small = With(c.shape, "QUJD");
    ASSERT_GE(large.size(), kSplitMessageSize);
    const std::string expected = c.large.empty() ? Describe(small) : c.large;
    EXPECT_EQ(Describe(large), expected) << c.shape;
  }
}

// A fault in the JSON after the content is reported where the whole message
// has it, and a control byte inside the content as the reader words it.
TEST_F(LargeRelayMessageTest, JsonFaultsAreReportedAtTheirPlaceInTheWholeMessage) {
  const std::string trailing_comma =
      R"({"requestId":"7","deviceId":"dev","targetUrl":"t","content":")" + content_ + R"(",})";
  EXPECT_EQ(Describe(trailing_comma),
            "refused 1008 Empty element at position " + std::to_string(trailing_comma.size() - 1));
  const std::string trailing_text =
      R"({"requestId":"7","deviceId":"dev","content":")" + content_ + R"("}x)";
  EXPECT_EQ(Describe(trailing_text), "refused 1008 Unexpected character at position " +
                                         std::to_string(trailing_text.size() - 1) + " - x");
  std::string with_newline = content_;
  with_newline[70000] = '\n';
  const std::string control =
      R"({"requestId":"7","deviceId":"dev","content":")" + with_newline + R"("})";
  EXPECT_EQ(Describe(control).rfind(
                "refused 1008 Control character (10) encountered at position 70001 in ", 0),
            0u);
}

}  // namespace
}  // namespace halvern::app
