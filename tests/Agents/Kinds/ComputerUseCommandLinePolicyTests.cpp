#include <gtest/gtest.h>

#include "Agents/Kinds/ComputerUseCommandLinePolicy.h"

using namespace qm;

TEST(ComputerUseCommandLinePolicy, QuotesConfigValuesWithBackslashesEscapedFirst) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"/Apps/driver", "\"/Apps/driver\""},   {"", "\"\""},         {"a\\\"b", "\"a\\\\\\\"b\""},  // a\"b -> "a\\\"b"
        {"line\r\nnext", "\"line\\r\\nnext\""}, {"\\n", "\"\\\\n\""},  // a literal backslash-n stays two characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ComputerUseCommandLinePolicy::quoted(QString::fromUtf8(c.value)).toStdString(), c.expected);
    }
}

TEST(ComputerUseCommandLinePolicy, ServerArgumentsNameTheSocketAndHost) {
    const ComputerUseMCPServer server{"/d", "/tmp/a.sock", "com.quillmere.app"};
    EXPECT_EQ(ComputerUseCommandLinePolicy::mcpArguments(server),
              QStringList({"mcp", "--embedded", "--socket", "/tmp/a.sock", "--host-bundle-id", "com.quillmere.app"}));
    EXPECT_EQ(ComputerUseCommandLinePolicy::codexArguments(server),
              QStringList({"--config", "mcp_servers.quillmere_computer.command=\"/d\"", "--config",
                           "mcp_servers.quillmere_computer.args=[\"mcp\",\"--embedded\",\"--socket\",\"/tmp/a.sock\","
                           "\"--host-bundle-id\",\"com.quillmere.app\"]",
                           "--config", "mcp_servers.quillmere_computer.tool_timeout_sec=120"}));
}
