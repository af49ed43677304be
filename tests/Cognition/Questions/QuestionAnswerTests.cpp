#include <gtest/gtest.h>

#include <memory>

#include <QCoro/QCoroTask>
#include <QJsonDocument>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Cognition/Questions/BrowserLinkSelectionQuestion.h"
#include "Cognition/Questions/CompleteTerminalInstructionQuestion.h"
#include "Cognition/Questions/NamedAppDeliveryProposalQuestion.h"
#include "Cognition/Questions/PinnedTerminalDelegationQuestion.h"
#include "Cognition/Questions/QuestionServerFixture.h"
#include "Cognition/Questions/ReceiptLanguageQuestion.h"
#include "Cognition/Questions/ScreenGroundingQuestion.h"
#include "Cognition/Questions/TerminalCreateCountQuestion.h"
#include "Cognition/Questions/TerminalDelegationProposalQuestion.h"
#include "Cognition/Questions/VisibleControlProposalQuestion.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"

namespace qm::questionanswertests {
namespace {

QJsonObject answersJson(const char* json) { return QJsonDocument::fromJson(json).object(); }

// The questions against the fake model service, each reply scripted.
class QuestionAnswersTest : public test::QuestionServerFixture<::testing::Test> {
protected:
    void reply(const char* json) { server.answer = answersJson(json); }

    std::optional<AppDeliverySemanticProposal> deliver(const QString& utterance,
                                                       const QList<SemanticAppDeliveryTarget>& targets) {
        return QCoro::waitFor(
            NamedAppDeliveryProposalQuestion::ask(*service, key, utterance, targets, false, std::nullopt));
    }

    QString key = QStringLiteral("AIza-answers-key");
    const SemanticAppDeliveryTarget textEdit{QStringLiteral("app-1"),
                                             QStringLiteral("TextEdit"),
                                             QStringLiteral("com.apple.TextEdit"),
                                             0,
                                             {QStringLiteral("TextEdit")}};
};

TEST_F(QuestionAnswersTest, NamedAppDeliveryIsAdmittedOnlyWhenTheWrappersNameTheApp) {
    reply(R"({"intent_surface":"external_app","operation":"deliver","target_key":"app-1","submit_mode":"insert_only",
              "confidence":"high","routing_prefix":"Type","routing_suffix":"into TextEdit",
              "leading_layout":"unchanged","trailing_layout":"unchanged","destination":"","repeat_mode":"deduplicate"})");
    const auto admitted = deliver(QStringLiteral("Type hello into TextEdit"), {textEdit});
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(admitted->operation, QStringLiteral("deliver"));
    EXPECT_EQ(admitted->targetKey, QStringLiteral("app-1"));
    EXPECT_EQ(admitted->routingPrefix, QStringLiteral("Type"));
    EXPECT_EQ(admitted->routingSuffix, QStringLiteral("into TextEdit"));
    EXPECT_EQ(admitted->submitMode, QStringLiteral("insert_only"));

    // The application named only inside the content, not in either wrapper.
    reply(R"({"intent_surface":"external_app","operation":"deliver","target_key":"app-1","submit_mode":"insert_only",
              "confidence":"high","routing_prefix":"Type","routing_suffix":""})");
    const auto refused = deliver(QStringLiteral("Type hello into TextEdit"), {textEdit});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, NamedAppDeliveryQuestion::noneProposal());
    EXPECT_EQ(refused->confidence, QStringLiteral("high"));
    EXPECT_EQ(server.generationRequests().size(), 2u);
}

TEST_F(QuestionAnswersTest, NamedAppDeliveryWithoutCandidatesAsksNothing) {
    EXPECT_FALSE(deliver(QStringLiteral("Type hello into TextEdit"), {}).has_value());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(QuestionAnswersTest, NamedAppDeliveryFailuresGiveTheNoneProposal) {
    reply(R"({"intent_surface":"external_app","operation":7,"target_key":"app-1"})");
    EXPECT_EQ(deliver(QStringLiteral("Type hello into TextEdit"), {textEdit}),
              NamedAppDeliveryQuestion::noneProposal());
    server.handler =
        [this](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.path() == QLatin1String("/v1beta/models")) return test::FakeModelServer::modelList(server.models);
        return test::FakeModelServer::Response{500, "{}", {}};
    };
    EXPECT_EQ(deliver(QStringLiteral("Type hello into TextEdit"), {textEdit}),
              NamedAppDeliveryQuestion::noneProposal());
}

TEST_F(QuestionAnswersTest, InstructionVerificationIsTrueOnlyForComplete) {
    const auto verify = [this] {
        return QCoro::waitFor(CompleteTerminalInstructionQuestion::ask(
            *service, key, QStringLiteral("Type exactly HELLO into Orion without sending."), QStringLiteral("HELLO"),
            QStringLiteral("Orion"), QStringLiteral("Claude Code")));
    };
    const std::vector<std::pair<const char*, std::optional<bool>>> cases = {
        {R"({"verdict":"complete"})", true},    {R"({"verdict":"Complete"})", false},
        {R"({"verdict":"incomplete"})", false}, {R"({"verdict":"incorrect"})", false},
        {R"({"verdict":"uncertain"})", false},  {R"({"verdict":"done"})", false},
        {R"({"verdict":true})", std::nullopt},  {R"({})", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        reply(json);
        EXPECT_EQ(verify(), expected) << json;
    }
}

TEST_F(QuestionAnswersTest, LinkNumbersOutsideTheirRangeAreNoAnswer) {
    const auto ask = [this] {
        return QCoro::waitFor(BrowserLinkSelectionQuestion::ask(*service, key, QStringLiteral("Open the third link")));
    };
    reply(R"({"mode":"open_numbered_link","number":3.9,"scope":"page_link","confidence":"high"})");
    const auto read = ask();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->number, 3);
    EXPECT_EQ(read->mode, BrowserLinkSelectionSemanticMode::openNumberedLink);
    for (const char* json : {R"({"mode":"open_numbered_link","number":55,"scope":"page_link","confidence":"high"})",
                             R"({"mode":"open_numbered_link","number":-1,"scope":"page_link","confidence":"high"})",
                             R"({"mode":"open_numbered_link","number":1e300,"scope":"page_link","confidence":"high"})",
                             R"({"mode":"open_numbered_link","number":"3","scope":"page_link","confidence":"high"})",
                             R"({"mode":"open_numbered_link","number":3,"scope":"page","confidence":"high"})"}) {
        reply(json);
        EXPECT_FALSE(ask().has_value()) << json;
    }
}

TEST_F(QuestionAnswersTest, CreateCountAsksNothingForOneCallAndChecksItsRange) {
    EXPECT_FALSE(
        QCoro::waitFor(TerminalCreateCountQuestion::ask(*service, key, QStringLiteral("open two"), 1)).has_value());
    EXPECT_FALSE(QCoro::waitFor(TerminalCreateCountQuestion::ask(*service, key, QStringLiteral("   "), 3)).has_value());
    EXPECT_TRUE(server.requests().empty());
    const std::vector<std::pair<const char*, std::optional<qint64>>> cases = {
        {R"({"count":2,"confidence":"medium"})", 2},
        {R"({"count":2.0,"confidence":"high"})", 2},
        {R"({"count":2,"confidence":"low"})", std::nullopt},
        {R"({"count":4,"confidence":"high"})", std::nullopt},
        {R"({"count":0,"confidence":"high"})", std::nullopt},
        {R"({"confidence":"high"})", std::nullopt},
        {R"({"count":1e308,"confidence":"high"})", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        reply(json);
        EXPECT_EQ(QCoro::waitFor(TerminalCreateCountQuestion::ask(*service, key, QStringLiteral("open two Codex"), 3)),
                  expected)
            << json;
    }
}

TEST_F(QuestionAnswersTest, ScreenGroundingKeepsOnlyWholePermillesInRange) {
    reply(R"({"state":"visible_needs_click","seen_app":"Slack","input_left":-1,"input_top":900,
              "input_right":1001,"input_bottom":12.5})");
    const auto grounding = QCoro::waitFor(
        ScreenGroundingQuestion::ask(*service, key, "jpeg", QStringLiteral("Slack"), QStringLiteral("hello")));
    ASSERT_TRUE(grounding.has_value());
    EXPECT_EQ(grounding->stateRawValue, QStringLiteral("visible_needs_click"));
    EXPECT_EQ(grounding->inputLeftPermille, std::nullopt);
    EXPECT_EQ(grounding->inputTopPermille, 900);
    EXPECT_EQ(grounding->inputRightPermille, std::nullopt);
    EXPECT_EQ(grounding->inputBottomPermille, std::nullopt);
    EXPECT_EQ(grounding->inputDescription, QString());
    EXPECT_EQ(grounding->model, QStringLiteral("gemini-2.5-flash"));
}

TEST_F(QuestionAnswersTest, PinnedDelegationReadsStatusCanvasAndDelivery) {
    const SemanticTerminalDelegationTarget dodo{QStringLiteral("T1"),
                                                QUuid::createUuid(),
                                                QStringLiteral("Dodo"),
                                                QStringLiteral("Claude Code"),
                                                false,
                                                QString()};
    using Kind = PinnedTerminalDelegationDecision::Kind;
    const auto decide = [&](const char* json) {
        reply(json);
        return QCoro::waitFor(
            PinnedTerminalDelegationQuestion::ask(*service, key, QStringLiteral("Pídele a Dodo que revise"), dodo));
    };
    EXPECT_EQ(decide(R"({"intent_surface":"terminal_status","is_delivery":false,"operation":"report_status",
                         "confidence":"medium"})")
                  .kind,
              Kind::statusQuery);
    EXPECT_EQ(decide(R"({"intent_surface":"terminal_status","is_delivery":false,"operation":"report_status",
                         "confidence":"low","submit":false})")
                  .kind,
              Kind::notDelegation);
    EXPECT_EQ(decide(R"({"intent_surface":"canvas","is_delivery":false,"operation":"focus_terminal",
                         "confidence":"medium","submit":false})")
                  .kind,
              Kind::notDelegation);
    const auto canvas = decide(R"({"intent_surface":"canvas","is_delivery":false,"operation":"focus_terminal",
                                   "confidence":"high","submit":false})");
    ASSERT_EQ(canvas.kind, Kind::proposal);
    EXPECT_EQ(canvas.proposal.sourceKey, QStringLiteral("none"));
    EXPECT_EQ(canvas.proposal.terminalReference, QStringLiteral("named"));
    EXPECT_EQ(canvas.proposal.terminalKey, QStringLiteral("T1"));
    const auto delivery = decide(R"({"intent_surface":"terminal","is_delivery":true,"operation":"send_new_prompt",
                                     "routing_prefix":"Pídele a Dodo que","payload":"revise","submit":true,
                                     "confidence":"high"})");
    ASSERT_EQ(delivery.kind, Kind::proposal);
    EXPECT_EQ(delivery.proposal.sourceKey, QStringLiteral("current"));
    EXPECT_EQ(delivery.proposal.routingPrefix, QStringLiteral("Pídele a Dodo que"));
    EXPECT_EQ(delivery.proposal.routingSuffix, QString());
    EXPECT_EQ(delivery.proposal.retryKey, QStringLiteral("none"));
    EXPECT_EQ(decide(R"({"intent_surface":"terminal","is_delivery":true,"operation":"submit_existing_draft",
                         "submit":true,"confidence":"high"})")
                  .proposal.sourceKey,
              QStringLiteral("none"));
    EXPECT_EQ(decide(R"({"intent_surface":"canvas","is_delivery":true,"operation":"send_new_prompt",
                         "submit":true,"confidence":"high"})")
                  .kind,
              Kind::notDelegation);
}

TEST_F(QuestionAnswersTest, DelegationNeedsSourcesAndTargetsAndNeverShowsTheRetryToken) {
    const QString utterance = QStringLiteral("Tell Dodo to run tests");
    const SemanticTerminalDelegationTarget dodo{QStringLiteral("T1"),
                                                QUuid::createUuid(),
                                                QStringLiteral("Dodo"),
                                                QStringLiteral("Claude Code"),
                                                true,
                                                QString()};
    EXPECT_FALSE(
        QCoro::waitFor(TerminalDelegationProposalQuestion::ask(*service, key, utterance, {}, {dodo}, {})).has_value());
    EXPECT_FALSE(QCoro::waitFor(TerminalDelegationProposalQuestion::ask(
                                    *service, key, utterance, {{QStringLiteral("current"), utterance}}, {}, {}))
                     .has_value());
    EXPECT_TRUE(server.requests().empty());

    reply(R"({"intent_surface":"terminal","terminal_reference":"named","operation":"send_new_prompt",
              "terminal_key":"T1","source_key":"current","payload":"","submit":true,"confidence":"high",
              "routing_prefix":"Tell Dodo to"})");
    const SemanticTerminalDelegationRetry retry{QStringLiteral("R1"),   QStringLiteral("token-abc"),
                                                QStringLiteral("T1"),   dodo.id,
                                                QStringLiteral("Dodo"), QStringLiteral("send")};
    // No "retry_key": no proposal.
    EXPECT_FALSE(
        QCoro::waitFor(TerminalDelegationProposalQuestion::ask(
                           *service, key, utterance, {{QStringLiteral("current"), utterance}}, {dodo}, {retry}))
            .has_value());
    ASSERT_EQ(server.generationRequests().size(), 1u);
    EXPECT_FALSE(server.generationRequests()[0].body.contains("token-abc"));

    reply(R"({"intent_surface":"terminal","terminal_reference":"named","operation":"send_new_prompt",
              "terminal_key":"T1","source_key":"current","retry_key":"none","payload":"","submit":true,
              "confidence":"high","routing_prefix":"Tell Dodo to"})");
    const auto proposal = QCoro::waitFor(TerminalDelegationProposalQuestion::ask(
        *service, key, utterance, {{QStringLiteral("current"), utterance}}, {dodo}, {}));
    ASSERT_TRUE(proposal.has_value());
    EXPECT_EQ(proposal->routingPrefix, QStringLiteral("Tell Dodo to"));
    EXPECT_EQ(proposal->payloadPrefix, QString());
    EXPECT_TRUE(proposal->submit);
}

TEST_F(QuestionAnswersTest, ReceiptLanguageAsksNothingForEmptyText) {
    EXPECT_FALSE(QCoro::waitFor(ReceiptLanguageQuestion::ask(*service, key, QString(), std::nullopt)).has_value());
    EXPECT_TRUE(server.requests().empty());
    reply(R"({"response_language":"es","persistent_language":"unchanged"})");
    EXPECT_EQ(QCoro::waitFor(ReceiptLanguageQuestion::ask(*service, key, QStringLiteral("  "), std::nullopt)),
              (ReceiptLanguageDecision{QStringLiteral("es"), QStringLiteral("unchanged")}));
    reply(R"({"response_language":"unchanged","persistent_language":"EN"})");
    EXPECT_FALSE(
        QCoro::waitFor(ReceiptLanguageQuestion::ask(*service, key, QStringLiteral("hola"), std::nullopt)).has_value());
}

TEST_F(QuestionAnswersTest, WorkflowStepChecksAConsequentialPressAndAsksAgainOnceAfterARejection) {
    const SemanticAppDeliveryTarget mail{
        QStringLiteral("A1"), QStringLiteral("Mail"), QStringLiteral("com.apple.mail"), 0, {QStringLiteral("Mail")}};
    const SemanticNamedAppControlSnapshot snapshot{
        QStringLiteral("s"),
        QStringLiteral("Mail"),
        QStringLiteral("Inbox"),
        0,
        {{QStringLiteral("C1"), 0, QStringLiteral("AXButton"), QStringLiteral("button"), QStringLiteral("Delete"), true,
          false},
         {QStringLiteral("C2"), 1, QStringLiteral("AXButton"), QStringLiteral("button"), QStringLiteral("Archive"),
          true, false}}};
    server.handler =
        [this](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.path() == QLatin1String("/v1beta/models")) return test::FakeModelServer::modelList(server.models);
        const QJsonObject schema =
            request.json()[QStringLiteral("generationConfig")][QStringLiteral("responseSchema")].toObject();
        if (schema[QStringLiteral("properties")].toObject().contains(QStringLiteral("valid_next_step")))
            return test::FakeModelServer::generation(
                answersJson(R"({"valid_next_step":true,"confidence":"high","reason":"wrong_destination"})"));
        return test::FakeModelServer::generation(
            answersJson(R"({"operation":"click","target_keys":["C1"],"confidence":"high"})"));
    };
    const auto proposal = QCoro::waitFor(
        VisibleControlProposalQuestion::ask(*service, key, QStringLiteral("Delete the newest mail"), mail, snapshot,
                                            QStringLiteral("Inbox with 3 mails"), std::nullopt));
    EXPECT_FALSE(proposal.has_value());
    const auto sent = server.generationRequests();
    ASSERT_EQ(sent.size(), 4u);  // proposal, check, proposal again, check again
    const QString second =
        sent[2].json()[QStringLiteral("contents")][0][QStringLiteral("parts")][0][QStringLiteral("text")].toString();
    EXPECT_TRUE(second.contains(QStringLiteral("<rejected_controls>Step 1: [button] Delete</rejected_controls>")));
    EXPECT_FALSE(sent[0].body.contains("rejected_controls"));
}

}  // namespace
}  // namespace qm::questionanswertests
