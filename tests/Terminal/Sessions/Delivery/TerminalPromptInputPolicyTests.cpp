#include <optional>

#include <gtest/gtest.h>

#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm::terminalpromptinputpolicytests {
namespace {

TEST(TerminalPromptInputPolicy, DeliveryFormIsOneLineAndRefusesKeys) {
    const struct {
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {"fix the parser", "fix the parser"},
        {"a\r\nb", "a b"},
        {"a\rb", "a b"},
        {"a\nb", "a b"},
        {"a\n\nb", "a  b"},
        {"a\n\rb", "a  b"},
        {"", ""},
        {"caf\u00E9 \u2014 ok", "caf\u00E9 \u2014 ok"},
        {"a\tb", std::nullopt},
        {"a\x1b[Ab", std::nullopt},
        {"a\u0085b", std::nullopt},
        {"a\u007Fb", std::nullopt},
        {"a\x03", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalPromptInputPolicy::normalizedForDelivery(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(TerminalPromptInputPolicy, RetryControlIsOnlyAskingToResend) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"retry", true},
        {"Retry that", true},
        {"please retry it now for me thanks", true},
        {"retry the build with more logging please", false},
        {"ok retry now", true},
        {"resend", true},
        {"it was resent?", true},
        {"again", false},
        {"send it again", true},
        {"try again", true},
        {"ask it to retry", false},
        {"tell claude to resend the message", false},
        {"instruct it to send again", false},
        {"", false},
        {"...", false},
        {"run the tests", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalPromptInputPolicy::isTransportRetryControl(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace qm::terminalpromptinputpolicytests
