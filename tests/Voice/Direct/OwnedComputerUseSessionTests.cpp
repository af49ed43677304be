#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>

#include "Cognition/Questions/VisibleControlProposalQuestion.h"
#include "Support/TextModelAnswers.h"
#include "Voice/Dispatch/CognitionToolBatchFixture.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class OwnedComputerUseSessionTest : public test::CognitionToolBatchFixture {};

// The real session and text model service against the local fake Gemini server.
TEST_F(OwnedComputerUseSessionTest, AGeminiLimitDuringTheTaskEndsTheSessionWithoutAFrame) {
    startLive();
    models.handler =
        [](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.model().isEmpty()) return test::FakeModelServer::modelList({QStringLiteral("gemini-2.5-flash")});
        return test::FakeModelServer::Response{
            429, test::spentQuotaBody({.model = QStringLiteral("gemini-2.5-flash")}), {}};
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
