#include <gtest/gtest.h>

#include "Terminal/Sessions/Delivery/TerminalInjectionWirePayloadPolicy.h"

namespace qm::terminalinjectionwirepayloadpolicytests {
namespace {

TEST(TerminalInjectionWirePayloadPolicy, BytesForEachCombination) {
    const struct {
        const char* prompt;
        bool appending;
        bool submit;
        bool bracketed;
        const char* bytes;
        bool hasPromptText;
    } cases[] = {
        {"run the tests", false, true, true, "\x1b[200~run the tests\x1b[201~\r", true},
        {"run the tests", true, false, false, " run the tests", true},
        {"run the tests", true, true, true, "\x1b[200~ run the tests\x1b[201~\r", true},
        {"run the tests", false, false, false, "run the tests", true},
        {"", false, true, true, "\r", false},
        {"", true, true, true, "\r", false},
        {"", true, false, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prompt << " appending=" << c.appending << " submit=" << c.submit
                                        << " bracketed=" << c.bracketed);
        const TerminalInjectionWirePayload payload =
            TerminalInjectionWirePayloadPolicy::payload(c.prompt, c.appending, c.submit, c.bracketed);
        EXPECT_EQ(payload.bytes.toUtf8(), QByteArray(c.bytes));
        EXPECT_EQ(payload.hasPromptText, c.hasPromptText);
        EXPECT_FALSE(payload.bytes.contains(QLatin1Char('\n')));
    }
}

}  // namespace
}  // namespace qm::terminalinjectionwirepayloadpolicytests
