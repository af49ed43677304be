#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/ShellReadinessMarkerPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicyTestSupport.h"

namespace qm::shellreadinessmarkerpolicytests {
namespace {

TEST(ShellReadinessMarkerPolicy, ReadsOnlyTheExactMarkerForThisSessionsToken) {
    const QString token = QStringLiteral("a1B2");
    const struct {
        const char* title;
        std::optional<ShellPromptSignal> expected;
    } cases[] = {
        {"__QUIL_SHELL_STATE__a1B2__READY__", ShellPromptSignal::ready},
        {"__QUIL_SHELL_STATE__a1B2__BUSY__", ShellPromptSignal::busy},
        {"__QUIL_SHELL_STATE__a1B2__DRAFT__", ShellPromptSignal::draft},
        {"__QUIL_SHELL_STATE__a1B2__UNKNOWN__", std::nullopt},
        {"__QUIL_SHELL_STATE__a1B2__ready__", std::nullopt},
        {"__QUIL_SHELL_STATE__a1b2__READY__", std::nullopt},
        {"__QUIL_SHELL_STATE__other__READY__", std::nullopt},
        {"zsh: __QUIL_SHELL_STATE__a1B2__READY__", std::nullopt},
        {"__QUIL_SHELL_STATE__a1B2__READY__ ", std::nullopt},
        {"__QUIL_SHELL_STATE__a1B2__READY", std::nullopt},
        {"~/project", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ShellReadinessMarkerPolicy::signal(QString::fromUtf8(c.title), token), c.expected);
    }
    // Without a token nothing is a marker, not even one built with the empty token.
    EXPECT_EQ(ShellReadinessMarkerPolicy::signal("__QUIL_SHELL_STATE____READY__", QString()), std::nullopt);
    // Over a draft the shell could not announce, ready is its prompt drawn again; busy still
    // says a new prompt is coming.
    const bool holdsDraft = true;
    EXPECT_EQ(ShellReadinessMarkerPolicy::signal("__QUIL_SHELL_STATE__a1B2__READY__", token, holdsDraft),
              ShellPromptSignal::draft);
    EXPECT_EQ(ShellReadinessMarkerPolicy::signal("__QUIL_SHELL_STATE__a1B2__BUSY__", token, holdsDraft),
              ShellPromptSignal::busy);
}

TEST(ShellReadinessMarkerPolicy, SignalGivesTheSessionsDecisionAndActivity) {
    using Readiness = ShellReadinessMarkerPolicy::Readiness;
    EXPECT_EQ(ShellReadinessMarkerPolicy::readiness(ShellPromptSignal::ready),
              (Readiness{TerminalReadinessDecision::ready(), TerminalActivitySignal::idlePrompt()}));
    EXPECT_EQ(ShellReadinessMarkerPolicy::readiness(ShellPromptSignal::busy),
              (Readiness{TerminalReadinessDecision::waiting(), TerminalActivitySignal::busy()}));
    for (const ShellPromptSignal signal : {ShellPromptSignal::unknown, ShellPromptSignal::draft}) {
        EXPECT_EQ(ShellReadinessMarkerPolicy::readiness(signal),
                  (Readiness{TerminalReadinessDecision::waiting(), TerminalActivitySignal::indeterminate()}));
    }
}

TEST(ShellReadinessMarkerPolicy, PromptSignalRawValuesRoundTripExactly) {
    for (const ShellPromptSignal signal :
         {ShellPromptSignal::unknown, ShellPromptSignal::busy, ShellPromptSignal::draft, ShellPromptSignal::ready}) {
        EXPECT_EQ(ShellPromptSignals::fromRawValue(rawValue(signal)), signal);
    }
    EXPECT_EQ(rawValue(ShellPromptSignal::draft), QStringLiteral("draft"));
    for (const char* text : {"READY", "Ready", " ready", ""})
        EXPECT_EQ(ShellPromptSignals::fromRawValue(QString::fromUtf8(text)), std::nullopt) << text;
}

}  // namespace
}  // namespace qm::shellreadinessmarkerpolicytests
