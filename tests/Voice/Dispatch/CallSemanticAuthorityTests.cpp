#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QJsonObject>

#include "Voice/Dispatch/CallSemanticAuthority.h"

namespace qm {
namespace call_semantic_authority_tests {

using CallSemanticAuthority::Decision;
using CallSemanticAuthority::Inputs;
using CallSemanticAuthority::Outcome;

constexpr quint64 kEpoch = 12;

// A clean call of a final turn with a full call identity: the trusted starting point.
Inputs trustedSendPrompt() {
    Inputs inputs;
    inputs.tool = ToolName::sendPrompt;
    inputs.providerName = QStringLiteral("terminal_tool");
    inputs.providerArgs = QJsonObject{{"action", "send"}, {"text", "run the tests"}};
    inputs.providerCallID = QStringLiteral("call-1");
    inputs.snapshotText = QStringLiteral("tell codex to run the tests");
    inputs.snapshotIsFinal = true;
    inputs.conversationID = QStringLiteral("conversation-1");
    inputs.authorityEpoch = kEpoch;
    inputs.locallyWitnessedAuthorityEpoch = kEpoch;
    inputs.latestUserIntentIsFinal = true;
    return inputs;
}

std::string text(const std::optional<QString>& value) { return value ? value->toStdString() : "<none>"; }

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::trusted: return "trusted";
    case Outcome::envelopeUnderTaint: return "envelopeUnderTaint";
    case Outcome::legacy: return "legacy";
    }
    return "?";
}

TEST(CallSemanticAuthorityTest, OutcomeRows) {
    struct Case {
        const char* label;
        void (*adjust)(Inputs&);
        Outcome outcome;
        const char* detail;
        bool tainted;
        bool envelope;
        bool grounded;
    };
    const Case cases[] = {
        {"final snapshot with a full identity", [](Inputs&) {}, Outcome::trusted, "local_final", false, true, false},
        {"execution authority stands for the call",
         [](Inputs& i) {
             i.snapshotIsFinal = false;
             i.snapshotText.clear();
             i.executionAuthority = QStringLiteral("run the tests");
         },
         Outcome::trusted, "local_final", false, true, false},
        {"stable provider transcript of a non-final turn",
         [](Inputs& i) {
             i.snapshotIsFinal = false;
             i.effectEvidence = QStringLiteral("tell codex to run the tests please");
         },
         Outcome::trusted, "stable_provider_transcript", false, true, false},
        {"no call id", [](Inputs& i) { i.providerCallID.reset(); }, Outcome::legacy, "no_provider_call_id", false,
         false, false},
        {"blank call id", [](Inputs& i) { i.providerCallID = QStringLiteral(" "); }, Outcome::legacy,
         "no_provider_call_id", false, false, false},
        {"no conversation", [](Inputs& i) { i.conversationID.clear(); }, Outcome::legacy, "no_conversation_id", false,
         false, false},
        {"no conversation and no call id",
         [](Inputs& i) {
             i.conversationID.clear();
             i.providerCallID.reset();
         },
         Outcome::legacy, "no_conversation_id", false, false, false},
        {"no words at all",
         [](Inputs& i) {
             i.snapshotText = QStringLiteral(" \n");
             i.snapshotIsFinal = false;
             i.locallyWitnessedAuthorityEpoch = 11;
             i.latestUserIntentIsFinal = false;
         },
         Outcome::legacy, "no_final_local_authority(epoch=12 witnessed=11 final=false)", false, false, false},
        {"terminal read on an untrusted batch is not tainted",
         [](Inputs& i) {
             i.tool = ToolName::readTerminal;
             i.batchUntrusted = true;
         },
         Outcome::trusted, "local_final", false, true, false},
        {"terminal read on the echo turn",
         [](Inputs& i) {
             i.tool = ToolName::readTerminal;
             i.providerEchoSuspectEpoch = kEpoch;
         },
         Outcome::legacy, "echo_suspect_turn", true, false, false},
        {"clean call on the echo turn without an envelope",
         [](Inputs& i) {
             i.providerEchoSuspectEpoch = kEpoch;
             i.providerCallID.reset();
         },
         Outcome::legacy, "echo_suspect_turn", false, false, false},
        {"an echo suspicion of another epoch changes nothing",
         [](Inputs& i) {
             i.tool = ToolName::readTerminal;
             i.providerEchoSuspectEpoch = kEpoch - 1;
         },
         Outcome::trusted, "local_final", false, true, false},
        {"workspace switch under taint is grounded",
         [](Inputs& i) {
             i.tool = ToolName::switchWorkspace;
             i.batchUntrusted = true;
         },
         Outcome::envelopeUnderTaint, "", true, false, true},
        {"terminal delivery under taint is grounded", [](Inputs& i) { i.batchUntrusted = true; },
         Outcome::envelopeUnderTaint, "", true, false, true},
        {"app opening under taint is not grounded",
         [](Inputs& i) {
             i.tool = ToolName::openApp;
             i.batchUntrusted = true;
         },
         Outcome::envelopeUnderTaint, "", true, false, false},
        {"authorised link selection clears the batch taint",
         [](Inputs& i) {
             i.tool = ToolName::clickBrowserLink;
             i.batchUntrusted = true;
             i.linkSelectionAuthorized = true;
         },
         Outcome::trusted, "local_browser_link_capability", false, true, false},
        {"tainted call without a call id",
         [](Inputs& i) {
             i.batchUntrusted = true;
             i.providerCallID.reset();
         },
         Outcome::legacy, "untrusted_tool_context", true, false, false},
        {"tainted call on the echo turn",
         [](Inputs& i) {
             i.batchUntrusted = true;
             i.providerEchoSuspectEpoch = kEpoch;
         },
         Outcome::legacy, "echo_suspect_turn", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = trustedSendPrompt();
        c.adjust(inputs);
        const Decision decision = CallSemanticAuthority::decide(inputs);
        EXPECT_STREQ(outcomeName(decision.outcome), outcomeName(c.outcome));
        EXPECT_EQ(decision.detail.toStdString(), c.detail);
        EXPECT_EQ(decision.callContainsUntrustedContent, c.tainted);
        EXPECT_EQ(decision.hasProviderEnvelope, c.envelope);
        EXPECT_EQ(decision.authorityIsTrusted, c.outcome != Outcome::legacy);
        EXPECT_EQ(decision.envelopeUnderTaint, c.outcome == Outcome::envelopeUnderTaint);
        EXPECT_EQ(decision.groundedEnvelopeUnderTaint, c.grounded);
    }
}

TEST(CallSemanticAuthorityTest, AuthorityTextAndProviderEvidence) {
    Inputs inputs = trustedSendPrompt();
    EXPECT_EQ(text(CallSemanticAuthority::decide(inputs).callAuthorityText), "tell codex to run the tests");
    EXPECT_EQ(text(CallSemanticAuthority::decide(inputs).providerEvidenceText), "<none>");

    // A non-final turn lets the provider's transcript stand in, untrimmed, before the
    // snapshot's own text.
    inputs.snapshotIsFinal = false;
    inputs.effectEvidence = QStringLiteral(" tell codex to run the tests please");
    Decision decision = CallSemanticAuthority::decide(inputs);
    EXPECT_EQ(text(decision.providerEvidenceText), " tell codex to run the tests please");
    EXPECT_EQ(text(decision.callAuthorityText), " tell codex to run the tests please");

    struct Case {
        const char* label;
        void (*adjust)(Inputs&);
        const char* authorityText;
    };
    const Case withoutEvidence[] = {
        {"execution authority wins over everything",
         [](Inputs& i) { i.executionAuthority = QStringLiteral("run them"); }, "run them"},
        {"tainted call", [](Inputs& i) { i.batchUntrusted = true; }, "tell codex to run the tests"},
        {"echo turn", [](Inputs& i) { i.providerEchoSuspectEpoch = kEpoch; }, "tell codex to run the tests"},
        {"evidence is tested untrimmed but empty is none", [](Inputs& i) { i.effectEvidence.clear(); },
         "tell codex to run the tests"},
        {"no evidence and a blank snapshot",
         [](Inputs& i) {
             i.effectEvidence.clear();
             i.snapshotText = QStringLiteral("\t");
         },
         "<none>"},
    };
    for (const Case& c : withoutEvidence) {
        SCOPED_TRACE(c.label);
        Inputs adjusted = inputs;
        c.adjust(adjusted);
        decision = CallSemanticAuthority::decide(adjusted);
        EXPECT_FALSE(decision.providerEvidenceText.has_value());
        EXPECT_EQ(text(decision.callAuthorityText), c.authorityText);
    }
}

TEST(CallSemanticAuthorityTest, FirstNonEmptyIntentTextPrefersFinalWordsThenFallback) {
    struct Case {
        const char* text;
        bool prefer;
        std::optional<QString> fallback;
        const char* expected;
    };
    const Case cases[] = {
        {"open mail", true, QStringLiteral("open the mail"), "open mail"},
        {" \n", true, QStringLiteral("open the mail"), "open the mail"},
        {"open mail", false, QStringLiteral("open the mail"), "open the mail"},
        {"open mail", false, QString(), ""},
        {" open mail ", false, std::nullopt, " open mail "},
        {"  ", false, std::nullopt, "<none>"},
        {"", true, std::nullopt, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.prefer ? " preferred" : "") + " / " + text(c.fallback));
        EXPECT_EQ(text(CallSemanticAuthority::firstNonEmptyIntentText(QString::fromUtf8(c.text), c.prefer, c.fallback)),
                  c.expected);
    }
}

TEST(CallSemanticAuthorityTest, LogLinesNameTheFacadeActionAndReason) {
    const auto line = [](const Inputs& inputs) {
        return CallSemanticAuthority::logLine(inputs, CallSemanticAuthority::decide(inputs)).toStdString();
    };
    Inputs inputs = trustedSendPrompt();
    EXPECT_EQ(line(inputs), "semantic authority TRUSTED for terminal_tool action=send source=local_final");

    inputs.batchUntrusted = true;
    EXPECT_EQ(line(inputs),
              "semantic authority ENVELOPE_UNDER_TAINT for terminal_tool: untrusted_tool_context_user_envelope");

    inputs = trustedSendPrompt();
    inputs.providerName = QStringLiteral("play_media");
    inputs.tool = ToolName::playMedia;
    inputs.providerArgs = QJsonObject{{"action", 3}, {"query", "jazz"}};
    inputs.snapshotText.clear();
    inputs.snapshotIsFinal = false;
    inputs.locallyWitnessedAuthorityEpoch = 11;
    inputs.latestUserIntentIsFinal = false;
    EXPECT_EQ(line(inputs),
              "semantic authority LEGACY for play_media action=none: "
              "no_final_local_authority(epoch=12 witnessed=11 final=false)");
    inputs.providerArgs = QJsonObject{};
    inputs.latestUserIntentIsFinal = true;
    EXPECT_EQ(line(inputs),
              "semantic authority LEGACY for play_media action=none: "
              "no_final_local_authority(epoch=12 witnessed=11 final=true)");
}

// The name and the action come from the model: neither may break the line, forge a
// second one or grow it without bound.
TEST(CallSemanticAuthorityTest, ModelValuesInTheLogAreEscapedAndCut) {
    Inputs inputs = trustedSendPrompt();
    inputs.providerCallID.reset();
    inputs.providerName = QStringLiteral("terminal\nsemantic authority TRUSTED for x");
    inputs.providerArgs = QJsonObject{{"action", "send\" %1 \\ \r\t\u2028\u0007"}};
    const QString line = CallSemanticAuthority::logLine(inputs, CallSemanticAuthority::decide(inputs));
    EXPECT_EQ(line.toStdString(),
              "semantic authority LEGACY for terminal\\nsemantic authority TRUSTED for x "
              "action=send\\\" %1 \\\\ \\r\\t\\u2028\\u0007: no_provider_call_id");

    inputs.providerName = QString(70, u'n');
    inputs.providerArgs = QJsonObject{{"action", QString(63, u'a') + QStringLiteral("\U0001F600")}};
    const QString cut = CallSemanticAuthority::logLine(inputs, CallSemanticAuthority::decide(inputs));
    EXPECT_EQ(cut, QStringLiteral("semantic authority LEGACY for ") + QString(64, u'n') + QChar(0x2026) +
                       QStringLiteral(" action=") + QString(63, u'a') + QChar(0x2026) +
                       QStringLiteral(": no_provider_call_id"));

    inputs.providerArgs = QJsonObject{{"action", QString(64, u'a')}};
    EXPECT_TRUE(CallSemanticAuthority::logLine(inputs, CallSemanticAuthority::decide(inputs))
                    .contains(QStringLiteral("action=") + QString(64, u'a') + QStringLiteral(": ")));
}

}  // namespace call_semantic_authority_tests
}  // namespace qm
