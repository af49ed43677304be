#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>

#include "Cognition/Questions/VisibleControlProposalQuestion.h"
#include "Voice/Dispatch/CognitionToolBatchFixture.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Google's answer when the day's requests of the only full model are used up.
QByteArray dailyQuotaExhausted() {
    const QJsonObject violation{
        {QStringLiteral("quotaMetric"), QStringLiteral("generativelanguage.googleapis.com/generate_content_requests")},
        {QStringLiteral("quotaId"), QStringLiteral("GenerateRequestsPerDayPerProjectPerModel-FreeTier")},
        {QStringLiteral("quotaDimensions"), QJsonObject{{QStringLiteral("location"), QStringLiteral("global")},
                                                        {QStringLiteral("model"), QStringLiteral("gemini-2.5-flash")}}},
        {QStringLiteral("quotaValue"), QStringLiteral("20")}};
    const QJsonArray details{
        QJsonObject{{QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.QuotaFailure")},
                    {QStringLiteral("violations"), QJsonArray{violation}}},
        QJsonObject{{QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.RetryInfo")},
                    {QStringLiteral("retryDelay"), QStringLiteral("90000s")}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                      QJsonObject{{QStringLiteral("code"), 429},
                                                  {QStringLiteral("status"), QStringLiteral("RESOURCE_EXHAUSTED")},
                                                  {QStringLiteral("details"), details}}}})
        .toJson(QJsonDocument::Compact);
}

class OwnedComputerUseSessionTest : public test::CognitionToolBatchFixture {};

// The real session and text model service against the local fake Gemini server.
TEST_F(OwnedComputerUseSessionTest, AGeminiLimitDuringTheTaskEndsTheSessionWithoutAFrame) {
    startLive();
    models.handler =
        [](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.model().isEmpty()) return test::FakeModelServer::modelList({QStringLiteral("gemini-2.5-flash")});
        return test::FakeModelServer::Response{429, dailyQuotaExhausted(), {}};
    };
    SemanticNamedAppControlSnapshot controls;
    controls.snapshotToken = QStringLiteral("snap-1");
    controls.candidates = {{QStringLiteral("C1"), 1, QStringLiteral("AXButton"), QStringLiteral("button"),
                            QStringLiteral("Inbox"), true, false}};
    const QString key = QString::fromLatin1(test::kVoiceSessionTestKey);
    auto asking =
        VisibleControlProposalQuestion::askFastStep(*cognition, key, QStringLiteral("open the inbox"), {}, controls,
                                                    QStringLiteral("Chat window"), std::nullopt, 2.5);
    EXPECT_FALSE(QCoro::waitFor(std::move(asking)));
    ASSERT_TRUE(cognition->computerUseProviderBlock(key));

    DirectLocalPaths& paths = session->directPaths();
    OwnedComputerUseWorkflow workflow;
    workflow.epoch = session->userIntentEpoch();
    workflow.generation = session->sessionGeneration();
    workflow.utterance = QStringLiteral("open the inbox in Chat");
    workflow.taskToken = QStringLiteral("TASK-1");
    workflow.currentAppName = QStringLiteral("Chat");
    paths.ownedComputerUseWorkflow = workflow;
    const qsizetype framesBefore = server.framesOfLatest().size();
    paths.ownedComputerUse->scheduleContinuation();
    advance(20ms);
    ASSERT_TRUE(test::waitUntil([&] { return !session->isActive(); }));
    EXPECT_TRUE(hasToast(QStringLiteral("Gemini limit reached")));
    EXPECT_FALSE(paths.ownedComputerUseWorkflow);
    EXPECT_EQ(state.voicePhase(), VoicePhase::error(QStringLiteral("Google quota reached")));
    EXPECT_EQ(server.framesOfLatest().size(), framesBefore);
}

}  // namespace
}  // namespace qm
