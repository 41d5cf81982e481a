#include "platform/net/ProxyTunnel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/net/TcpTransport.h"
#include "platform/net/testing/TestSocket.h"
#include "platform/net/testing/TinyProxy.h"

namespace halvern::platform {
namespace {

using testing::TestListener;
using testing::TestSocket;
using testing::TinyProxy;

// --- Which proxy --------------------------------------------------------------

TEST(ProxyForTest, ConfiguredProxyElseTheSchemesVariableUnlessNoProxyNamesTheHost) {
  struct Case {
    const char* configured;
    bool secure;
    const char* host;
    std::map<std::string, std::string> environment;
    const char* proxy;
  } cases[] = {
      {"", false, "server", {}, ""},
      {"http://p:3128", false, "server", {}, "http://p:3128"},
      {"http://p:3128", true, "server", {{"https_proxy", "http://env:1"}}, "http://p:3128"},
      {"", true, "server", {{"https_proxy", "http://s:1"}, {"http_proxy", "http://h:1"}}, "http://s:1"},
      {"", false, "server", {{"https_proxy", "http://s:1"}, {"http_proxy", "http://h:1"}}, "http://h:1"},
      {"", true, "server", {{"HTTPS_PROXY", "http://S:1"}}, "http://S:1"},
      {"", false, "server", {{"HTTP_PROXY", "http://H:1"}}, "http://H:1"},
      {"", true, "server", {{"http_proxy", "http://h:1"}}, ""},
      {"", false, "server", {{"https_proxy", "http://s:1"}}, ""},
      {"", true, "server", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://S:1"}}, "http://S:1"},
      // no_proxy: the host itself, its domains, "*", addresses, with ports and blanks.
      {"", false, "server", {{"http_proxy", "http://h:1"}, {"no_proxy", "server"}}, ""},
      {"", false, "Server", {{"http_proxy", "http://h:1"}, {"no_proxy", "sErver"}}, ""},
      {"", false, "a.corp.example", {{"http_proxy", "http://h:1"}, {"no_proxy", "x, corp.example"}}, ""},
      {"", false, "a.corp.example", {{"http_proxy", "http://h:1"}, {"no_proxy", ".corp.example"}}, ""},
      {"", false, "a.corp.example", {{"http_proxy", "http://h:1"}, {"NO_PROXY", "corp.example:443"}}, ""},
      {"", false, "notcorp.example", {{"http_proxy", "http://h:1"}, {"no_proxy", "corp.example"}},
       "http://h:1"},
      {"", false, "server", {{"http_proxy", "http://h:1"}, {"no_proxy", "*"}}, ""},
      {"", false, "10.0.0.5", {{"http_proxy", "http://h:1"}, {"no_proxy", "localhost,10.0.0.5"}}, ""},
      {"", false, "10.0.0.50", {{"http_proxy", "http://h:1"}, {"no_proxy", "10.0.0.5"}}, "http://h:1"},
      {"", false, "[::1]", {{"http_proxy", "http://h:1"}, {"no_proxy", "::1"}}, ""},
      {"", false, "[::1]", {{"http_proxy", "http://h:1"}, {"no_proxy", "[::1]:80"}}, ""},
      // A configured proxy is explicit: no_proxy is for the variables.
      {"http://p:1", false, "server", {{"no_proxy", "*"}}, "http://p:1"},
  };
  for (const Case& c : cases) {
    const auto lookup = [&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(ProxyFor(c.configured, c.secure, c.host, lookup), c.proxy)
        << c.configured << " " << c.host;
  }
}

// --- The proxy URL --------------------------------------------------------------

TEST(ProxyServerTest, UrlGivesHostPortAndDecodedCredentials) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://proxy.corp:3128", "proxy.corp", 3128, "", ""},
      {"proxy.corp:3128", "proxy.corp", 3128, "", ""},
      {"HTTP://proxy.corp:3128/", "proxy.corp", 3128, "", ""},
      {"http://proxy.corp", "proxy.corp", 1080, "", ""},
      {"http://ann:s%40cr%3At@10.0.0.1:8080", "10.0.0.1", 8080, "ann", "s@cr:t"},
      {"http://ann@[::1]:8080", "[::1]", 8080, "ann", ""},
      {" http://p:1 ", "p", 1, "", ""},
  };
  for (const Case& c : cases) {
    const ProxyServer proxy = ProxyServer::Parse(c.url);
    EXPECT_EQ(proxy.host, c.host) << c.url;
    EXPECT_EQ(proxy.port, c.port) << c.url;
    EXPECT_EQ(proxy.user, c.user) << c.url;
    EXPECT_EQ(proxy.password, c.password) << c.url;
  }
}

TEST(ProxyServerTest, WhatIsNoHttpProxyIsRefusedWithoutShowingThePassword) {
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {
      {"https://p:3128", "The proxy's scheme \"https\" is not supported: give an http:// URL"},
      {"socks5://u:secret@p:1080", "The proxy's scheme \"socks5\" is not supported: give an http:// URL"},
      {"http://u:secret@:3128", "The proxy setting names no host"},
      {"http://", "The proxy setting names no host"},
      {"http://p:0", "The proxy's port \"0\" is not a number from 1 to 65535"},
      {"http://u:secret@p:70000", "The proxy's port \"70000\" is not a number from 1 to 65535"},
      {"http://p:x1", "The proxy's port \"x1\" is not a number from 1 to 65535"},
      {"http://p q:1", "The proxy's host name holds a character that no host name has"},
  };
  for (const Case& c : cases) {
    try {
      ProxyServer::Parse(c.url);
      ADD_FAILURE() << "accepted " << c.url;
    } catch (const EProxySetting& error) {
      EXPECT_EQ(error.Message(), c.message) << c.url;
    }
  }
}

// --- Through a real proxy ---------------------------------------------------------

// The transport through tinyproxy to a target the test listens with itself;
// bytes pass plainly. ProxyTunnelTls_test.cpp runs TLS through the tunnel.
class ProxyTunnelTest : public ::testing::Test {
 protected:
  // Connects to the target through `proxy_url` and accepts the target's end.
  void Open(TinyProxy& proxy, const std::string& proxy_url) {
    const ProxyServer server = ProxyServer::Parse(proxy_url);
    tunnel_.Configure(server, "127.0.0.1", target_.Port(), nullptr);
    transport_.SetIOHandler(&tunnel_);
    transport_.host = server.host;
    transport_.port = server.port;
    transport_.Connect();
    EXPECT_EQ(proxy.AwaitConnect(), Target());
    peer_ = target_.Accept();
  }

  std::string OpenFails(TinyProxy& proxy, const std::string& proxy_url) {
    try {
      Open(proxy, proxy_url);
    } catch (const ETransportError& error) {
      EXPECT_FALSE(transport_.Connected());
      return error.Message();
    }
    return "connected";
  }

  std::string Target() const { return "127.0.0.1:" + std::to_string(target_.Port()); }

  TestListener target_;
  TestSocket peer_;
  ProxyTunnel tunnel_;  // outlives the transport that uses it
  TcpTransport transport_;
};

TEST_F(ProxyTunnelTest, BytesRunBothWaysThroughTheTunnel) {
  TinyProxy proxy;
  Open(proxy, proxy.Url());
  EXPECT_FALSE(tunnel_.IsSecure());
  transport_.WriteLn("through the proxy");
  EXPECT_EQ(peer_.ReceiveExactly(19), "through the proxy\r\n");
  // The target speaks first as well: nothing of it was taken with the answer.
  ASSERT_TRUE(peer_.Send("and back\n"));
  EXPECT_EQ(transport_.ReadLn(10000), "and back");
}

TEST_F(ProxyTunnelTest, CredentialsInTheProxyUrlAreSentAsBasicAuthorization) {
  TinyProxy proxy("ann", "s3cret");
  Open(proxy, "http://ann:s3cret@127.0.0.1:" + std::to_string(proxy.Port()));
  transport_.WriteLn("authorised");
  EXPECT_EQ(peer_.ReceiveExactly(12), "authorised\r\n");
}

TEST_F(ProxyTunnelTest, ARefusalCarriesTheProxysStatusLineAndNoPassword) {
  struct Case {
    const char* credentials;
    const char* status_line;
  } cases[] = {
      {"", "HTTP/1.0 407 Proxy Authentication Required"},
      {"ann:wrong-pass@", "HTTP/1.0 401 Unauthorized"},
  };
  for (const Case& c : cases) {
    TinyProxy proxy("ann", "s3cret");
    const std::string url =
        std::string("http://") + c.credentials + "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string message = OpenFails(proxy, url);
    EXPECT_EQ(message, "The proxy 127.0.0.1:" + std::to_string(proxy.Port()) +
                           " refused the tunnel to " + Target() + ": " + c.status_line);
    EXPECT_EQ(message.find("wrong-pass"), std::string::npos);
  }
}

TEST_F(ProxyTunnelTest, AProxyThatCannotReachTheTargetIsAFailureToo) {
  TinyProxy proxy;
  tunnel_.Configure(ProxyServer::Parse(proxy.Url()), "127.0.0.1", 1, nullptr);
  transport_.SetIOHandler(&tunnel_);
  transport_.host = "127.0.0.1";
  transport_.port = proxy.Port();
  try {
    transport_.Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETransportError& error) {
    EXPECT_EQ(error.Message(), "The proxy 127.0.0.1:" + std::to_string(proxy.Port()) +
                                   " refused the tunnel to 127.0.0.1:1: HTTP/1.1 500 Unable to connect");
  }
  EXPECT_FALSE(transport_.Connected());
}

}  // namespace
}  // namespace halvern::platform
