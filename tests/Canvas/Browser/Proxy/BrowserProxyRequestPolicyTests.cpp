#include <gtest/gtest.h>

#include "Canvas/Browser/Proxy/BrowserProxyRequestPolicy.h"

namespace qm {
namespace {

struct ConnectHeaderCase {
    const char* name;
    const char* header;
    // Empty when the header must be refused.
    const char* host;
};

TEST(BrowserProxyRequestPolicyTest, AcceptsOnlyConnectToPort443OfAPlainHost) {
    const ConnectHeaderCase cases[] = {
        {"plain", "CONNECT example.com:443 HTTP/1.1\r\n\r\n", "example.com"},
        {"method in lower case", "connect example.com:443 HTTP/1.1\r\n\r\n", "example.com"},
        {"host folded to lower case", "CONNECT Example.COM:443 HTTP/1.1\r\n\r\n", "example.com"},
        {"runs of spaces and tabs", "CONNECT \t example.com:443  \t HTTP/1.1\r\n\r\n", "example.com"},
        {"header lines ignored", "CONNECT example.com:443 HTTP/1.1\r\nHost: other.test:80\r\nX: @/#\r\n\r\n",
         "example.com"},
        {"IPv6 literal", "CONNECT [2001:db8::1]:443 HTTP/1.1\r\n\r\n", "2001:db8::1"},
        {"version 1.0", "CONNECT example.com:443 HTTP/1.0\r\n\r\n", ""},
        {"version in lower case", "CONNECT example.com:443 http/1.1\r\n\r\n", ""},
        {"other method", "GET example.com:443 HTTP/1.1\r\n\r\n", ""},
        {"no port", "CONNECT example.com HTTP/1.1\r\n\r\n", ""},
        {"port 8443", "CONNECT example.com:8443 HTTP/1.1\r\n\r\n", ""},
        {"port 80", "CONNECT example.com:80 HTTP/1.1\r\n\r\n", ""},
        {"non-numeric port", "CONNECT example.com:https HTTP/1.1\r\n\r\n", ""},
        {"user information", "CONNECT user@example.com:443 HTTP/1.1\r\n\r\n", ""},
        {"user and password", "CONNECT user:pw@example.com:443 HTTP/1.1\r\n\r\n", ""},
        {"path", "CONNECT example.com:443/x HTTP/1.1\r\n\r\n", ""},
        {"fragment", "CONNECT example.com:443#x HTTP/1.1\r\n\r\n", ""},
        {"no host", "CONNECT :443 HTTP/1.1\r\n\r\n", ""},
        {"two tokens", "CONNECT example.com:443\r\n\r\n", ""},
        {"four tokens", "CONNECT example.com:443 HTTP/1.1 extra\r\n\r\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = BrowserProxyRequestPolicy::parseCONNECTHeader(QString::fromUtf8(c.header));
        if (QByteArray(c.host).isEmpty()) {
            EXPECT_FALSE(request.has_value());
        } else {
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(request->host, QString::fromUtf8(c.host));
            EXPECT_EQ(request->port, 443);
        }
    }
}

}  // namespace
}  // namespace qm
