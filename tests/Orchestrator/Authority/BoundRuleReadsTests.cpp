#include <functional>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/EffectAuthorization.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/SensitiveAccess.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/UntrustedDelivery.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority::boundRuleReadsTest {

namespace {

using test::authority::merged;
using test::authority::show;

// A call's own arguments, and what the gate bound it to.
struct Case {
    const char* rule;
    QJsonObject args;
    GateBindings bound;
    std::function<bool(const QJsonObject& args, const GateBindings& bound)> holds;
};

GateBindings boundCodex() {
    GateBindings bound;
    bound.terminal.idText = QStringLiteral("6F1C2A3B-0000-4000-8000-00000000000C");
    bound.terminal.agent = AgentKind::codex;
    bound.terminal.directory = QStringLiteral("/work/app");
    bound.terminal.title = QStringLiteral("Nova");
    return bound;
}

ToolExecutionContext finalWords(const QString& intent) {
    ToolExecutionContext context;
    context.userIntent = intent;
    context.authorityIsFinal = true;
    return context;
}

}  // namespace

// Once the stages carry their bindings with the call, a key in the arguments is only what
// some caller wrote: the typed rules must neither need it nor take it as a binding.
TEST(BoundRuleReads, TheTypedRulesReadTheBindingsAndNeverTheKeys) {
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0), QTimeZone::systemTimeZone());
    GateBindings focused = boundCodex();
    focused.terminal.implicitFocus = true;
    focused.terminal.wasFocused = true;
    GateBindings question = boundCodex();
    question.question.optionLabels = QMap<QString, QString>{{QStringLiteral("2"), QStringLiteral("Run the tests")}};
    GateBindings attached = boundCodex();
    attached.terminal.attachmentAuthority = TerminalAttachmentAuthority::focused;

    const Case cases[] = {
        {"implicit focused target",
         {},
         focused,
         [](const QJsonObject&, const GateBindings& bound) {
             return terminalInstructionAllowsImplicitFocusedTarget(bound, finalWords(QStringLiteral("run the tests")));
         }},
        {"prompt target",
         {{"text", "run the tests"}},
         boundCodex(),
         [](const QJsonObject& args, const GateBindings& bound) {
             return terminalPromptTargetIsBound(args, bound, QStringLiteral("tell nova to run the tests"));
         }},
        {"semantic delivery",
         {{"text", "run the tests"}, {"submit", true}},
         boundCodex(),
         [now](const QJsonObject& args, const GateBindings& bound) {
             return explicitlyAuthorizesEffect(ToolName::sendPrompt, args, bound,
                                               QStringLiteral("tell nova to run the tests"), {}, true, true, now);
         }},
        {"semantic attachment",
         {{"capture_scope", "screen"}},
         attached,
         [](const QJsonObject& args, const GateBindings& bound) {
             return explicitlyAuthorizesSensitiveAccess(ToolName::captureAndAttachScreenshot, args, bound,
                                                        QStringLiteral("attach a screenshot"), true);
         }},
        {"answer by its label",
         {{"answers", QJsonArray{QJsonObject{{"value", "2"}}}}},
         question,
         [](const QJsonObject& args, const GateBindings& bound) {
             return questionAnswerIsUserGroundedUnderTaint(args, bound, QStringLiteral("run the tests"));
         }},
        // The bound title is data: "nova" names the card and governs nothing.
        {"title left out of the governing clause",
         {{"text", "run the tests"}},
         boundCodex(),
         [](const QJsonObject& args, const GateBindings& bound) {
             const QString intent = QStringLiteral("tell nova to run the tests");
             return !governingAuthorityIntent(ToolName::sendPrompt, args, bound, intent).contains(u"nova");
         }},
    };
    for (const Case& c : cases) {
        QJsonObject keyed = c.args;
        GateBindingsJson::writeAll(keyed, c.bound);
        SCOPED_TRACE(std::string(c.rule) + " " + show(keyed));
        EXPECT_TRUE(c.holds(c.args, c.bound)) << "the bindings alone";
        EXPECT_TRUE(c.holds(keyed, GateBindingsJson::read(keyed))) << "the keys read into bindings";
        EXPECT_FALSE(c.holds(keyed, GateBindings{})) << "the keys alone";
    }
}

// The payload's marks are the gate's too: on a card that stays bound, a mark that only stands
// in the arguments vouches for no payload.
TEST(BoundRuleReads, ThePayloadMarksAreReadFromTheBindings) {
    GateBindings instruction = boundCodex();
    instruction.terminalPayload.instruction = TerminalPayloadAuthority::Instruction{
        QStringLiteral("run the tests"), QStringLiteral("tell nova to run the tests"), *instruction.terminal.idText};
    GateBindings conversation = boundCodex();
    conversation.terminalPayload.conversation = true;
    GateBindings replanned = boundCodex();
    replanned.terminalPayload.replanCapability = true;
    replanned.terminalPayload.authoritative = true;

    const Case cases[] = {
        {"instruction cut for this card",
         {{"text", "run the tests"}},
         instruction,
         [](const QJsonObject& args, const GateBindings& bound) {
             return finalTerminalDeliveryDataPlaneIsBound(ToolName::sendPrompt, args, bound,
                                                          finalWords(QStringLiteral("tell nova to run the tests")));
         }},
        {"payload from an earlier turn",
         {{"text", "run the tests"}},
         conversation,
         [](const QJsonObject& args, const GateBindings& bound) {
             return terminalDeliveryPayloadIsGrounded(args, bound, QStringLiteral("send that to codex"),
                                                      {QStringLiteral("run the tests")});
         }},
        {"stored target of a replanned payload",
         {{"text", "run the tests"}},
         replanned,
         [](const QJsonObject& args, const GateBindings& bound) {
             return terminalPromptTargetIsBound(args, bound, QStringLiteral("yes do it"));
         }},
    };
    for (const Case& c : cases) {
        QJsonObject keyed = c.args;
        GateBindingsJson::writeAll(keyed, c.bound);
        GateBindings unmarked = c.bound;
        unmarked.terminalPayload = {};
        SCOPED_TRACE(std::string(c.rule) + " " + show(keyed));
        EXPECT_TRUE(c.holds(c.args, c.bound)) << "the marks in the bindings";
        EXPECT_FALSE(c.holds(keyed, unmarked)) << "the marks only as keys";
    }
}

// A key of the wrong shape reads as absent, so a card known only by a mangled identity is
// no bound card for any rule, keyed or typed.
TEST(BoundRuleReads, AMistypedIdentityBindsNoCard) {
    QJsonObject bound;
    GateBindingsJson::writeAll(bound, boundCodex());
    const QJsonObject mistyped[] = {
        merged(bound, {{"_resolved_terminal_agent", "codex-cli"}}),
        merged(bound, {{"_resolved_terminal_agent", QJsonValue::Null}}),
        merged(bound, {{"_resolved_terminal_id", "terminal-1"}}),
        merged(bound, {{"_resolved_terminal_title", 7}}),
    };
    const QString intent = QStringLiteral("tell nova to run the tests");
    EXPECT_TRUE(terminalPromptTargetIsBound(bound, intent));
    for (const QJsonObject& args : mistyped) {
        SCOPED_TRACE(show(args));
        EXPECT_FALSE(GateBindingsJson::read(args).terminal.locallyBound());
        EXPECT_FALSE(terminalTargetIsLocallyBound(args));
        EXPECT_FALSE(terminalPromptTargetIsBound(args, intent));
    }
}

}  // namespace qm::IntentAuthority::boundRuleReadsTest
