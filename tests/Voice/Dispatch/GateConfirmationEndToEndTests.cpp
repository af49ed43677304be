#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Dispatch/GateConfirmationHooks.h"
#include "Voice/Dispatch/GatedVoiceSessionFixture.h"

using namespace std::chrono_literals;

namespace qm::gateconfirmationendtoendtests {
namespace {

const QString kQuestion =
    QStringLiteral("Force quit the app you just named? Unsaved work could be lost. Say yes or no.");

// The gated session with one handler, which counts how often it runs.
class GateConfirmationEndToEndTest : public test::GatedVoiceSessionFixture {
protected:
    GateConfirmationEndToEndTest() {
        orchestrator->router().setHandler(ToolName::appAction,
                                          [this](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
                                              ++handlerRuns;
                                              return ready(ToolResults::succeeded(true));
                                          });
        QObject::connect(&telemetry, &TelemetryStore::callRecorded,
                         [this](const QString&, const QJsonObject& result, qint64) { recorded.append(result); });
    }

    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    // The model says the question and ends its turn.
    void assistantAsks() { assistantSays(kQuestion); }

    // The model says `text` and ends its turn.
    void assistantSays(const QString& text) {
        server.send(QJsonObject{
            {QStringLiteral("serverContent"),
             QJsonObject{{QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), text}}},
                         {QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }

    const PendingVoiceAction* onlyPending() const {
        const auto& pending = orchestrator->confirmations().pending();
        return pending.size() == 1 ? &*pending.cbegin() : nullptr;
    }

    std::optional<ActionLedgerState> entryState(const PendingVoiceAction& asked) {
        const auto found =
            ledger->lookupByCallIdentity(asked.conversationID, asked.originCallID, wireName(asked.tool),
                                         QJsonObject{{QStringLiteral("action"), QStringLiteral("force_quit")},
                                                     {QStringLiteral("name"), QStringLiteral("Notes")}});
        if (!found || !*found) return std::nullopt;
        return (*found)->entry.state;
    }

    // Asks to force quit Notes and shows the question; the pending record as asked.
    std::optional<PendingVoiceAction> askAndShow() {
        make();
        return askAndShowInSession();
    }

    // The same in a live session that hears the user through the local recogniser.
    std::optional<PendingVoiceAction> askAndShowListening() {
        speechAuthorized = true;
        startLive();
        if (!test::waitUntil([&] { return session->usingLocalCaptions(); })) return std::nullopt;
        type(QStringLiteral("force quit Notes"));
        const QJsonObject asked = call(QStringLiteral("call-1"), QStringLiteral("app_tool"),
                                       {{QStringLiteral("action"), QStringLiteral("force_quit")},
                                        {QStringLiteral("name"), QStringLiteral("Notes")}});
        EXPECT_EQ(asked.value(QStringLiteral("status")).toString(), QStringLiteral("confirmation_required"));
        // Spoken and shown in the assistant's own words, the question becomes answerable.
        server.send(QJsonObject{
            {QStringLiteral("serverContent"),
             QJsonObject{{QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), kQuestion}}}}}});
        serverSpeaks(4800, true);
        // The caption shows words only as their sound is heard.
        const bool armed = test::waitUntil([&] {
            if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
            return onlyPending() && onlyPending()->armedAt;
        });
        if (!armed) return std::nullopt;
        return *onlyPending();
    }

    // The same in the text-only session already made.
    std::optional<PendingVoiceAction> askAndShowInSession() {
        type(QStringLiteral("force quit Notes"));
        const QJsonObject asked = call(QStringLiteral("call-1"), QStringLiteral("app_tool"),
                                       {{QStringLiteral("action"), QStringLiteral("force_quit")},
                                        {QStringLiteral("name"), QStringLiteral("Notes")}});
        EXPECT_EQ(asked.value(QStringLiteral("status")).toString(), QStringLiteral("confirmation_required"));
        EXPECT_EQ(asked.value(QStringLiteral("question")).toString(), kQuestion);
        const PendingVoiceAction* pending = onlyPending();
        if (!pending) return std::nullopt;
        EXPECT_TRUE(pending->deliveredAt.has_value());
        EXPECT_EQ(entryState(*pending), ActionLedgerState::awaitingConsent);
        // Not answerable before the user can see the question.
        EXPECT_FALSE(pending->armedAt.has_value());
        const auto& shown = session->pendingTypedConfirmation();
        EXPECT_TRUE(shown.has_value());
        if (!shown) return std::nullopt;
        EXPECT_EQ(shown->question, kQuestion);
        // The pill puts the question on screen.
        session->armVisibleTypedConfirmation(shown->id);
        EXPECT_TRUE(onlyPending() && onlyPending()->armedAt.has_value());
        assistantAsks();
        return *onlyPending();
    }

    QJsonObject answer(const QString& token, const QString& decision, const QString& id = QStringLiteral("call-2")) {
        return call(id, QStringLiteral("confirmation_tool"),
                    {{QStringLiteral("action"), QStringLiteral("respond")},
                     {QStringLiteral("token"), token},
                     {QStringLiteral("decision"), decision}});
    }

    bool cancelledWith(const QString& note) const {
        for (const QJsonObject& result : recorded)
            if (result.value(QStringLiteral("status")).toString() == QLatin1String("cancelled") &&
                result.value(QStringLiteral("note")).toString() == note)
                return true;
        return false;
    }

    // A delivery into an application the session started on this turn's words and accepted
    // as its own; it ends after 300 ms unless cancelled first.
    SharedTask<DirectPathOutcome> plantAcceptedDelivery() {
        DirectLocalPaths& paths = session->directPaths();
        paths.appDelivery.accept(session->userIntentEpoch());
        paths.appDelivery.serve(session->userIntentEpoch(),
                                localPath(std::chrono::milliseconds(300), DirectPathOutcome{}));
        return *paths.appDelivery.task();
    }

    // Approves the question, moving the clock on while the answer waits for the delivery.
    QJsonObject answerAdvancing(const QString& token) {
        const qsizetype before = responses().size();
        server.send(QJsonObject{
            {QStringLiteral("toolCall"),
             QJsonObject{
                 {QStringLiteral("functionCalls"),
                  QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("call-2")},
                                         {QStringLiteral("name"), QStringLiteral("confirmation_tool")},
                                         {QStringLiteral("args"),
                                          QJsonObject{{QStringLiteral("action"), QStringLiteral("respond")},
                                                      {QStringLiteral("token"), token},
                                                      {QStringLiteral("decision"), QStringLiteral("approve")}}}}}}}}});
        if (!waitAdvancing([&] { return responses().size() > before; })) return {};
        return responses().last();
    }

    int handlerRuns = 0;
    QList<QJsonObject> recorded;
};

TEST_F(GateConfirmationEndToEndTest, ATypedYesAfterTheQuestionWasShownRunsTheActionOnce) {
    const auto asked = askAndShow();
    ASSERT_TRUE(asked);
    EXPECT_EQ(handlerRuns, 0);
    type(QStringLiteral("yes"));
    const QJsonObject done = answer(asked->token, QStringLiteral("approve"));
    EXPECT_EQ(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(entryState(*asked), ActionLedgerState::succeeded);
    EXPECT_TRUE(orchestrator->confirmations().pending().isEmpty());
}

const QString kSaidNo = QStringLiteral(
    "The user did not say yes: their answer was a no, so the action was cancelled. Nothing was performed.");
const QString kNotAYes = QStringLiteral(
    "The user did not say yes, so nothing was performed. Their words did not answer the question, which stays open: "
    "wait for the user's own yes or no.");

TEST_F(GateConfirmationEndToEndTest, TheModelsApproveOverATypedNoOrAnotherQuestionRunsNothing) {
    const struct {
        QString words, error;
        ActionLedgerState state;
    } cases[] = {
        {QStringLiteral("what time is it?"), kNotAYes, ActionLedgerState::awaitingConsent},
        {QStringLiteral("no, leave it open"), kSaidNo, ActionLedgerState::cancelled},
    };
    // One question, answered first with something else and then with a no.
    const auto asked = askAndShow();
    ASSERT_TRUE(asked);
    int answers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.toStdString());
        type(c.words);
        const QJsonObject refused =
            answer(asked->token, QStringLiteral("approve"), QStringLiteral("answer-%1").arg(++answers));
        EXPECT_EQ(refused.value(QStringLiteral("status")).toString(), QStringLiteral("denied"));
        EXPECT_EQ(refused.value(QStringLiteral("error")).toString(), c.error);
        EXPECT_EQ(handlerRuns, 0);
        EXPECT_EQ(entryState(*asked), c.state);
        EXPECT_EQ(orchestrator->confirmations().pending().contains(asked->token),
                  c.state == ActionLedgerState::awaitingConsent);
        assistantSays(QStringLiteral("I did not do it."));
    }
}

TEST_F(GateConfirmationEndToEndTest, TheModelsApproveOverASpokenNoRunsNothing) {
    const auto asked = askAndShowListening();
    ASSERT_TRUE(asked);
    speak(QStringLiteral("no"));
    const QJsonObject refused = answer(asked->token, QStringLiteral("approve"));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(), kSaidNo);
    EXPECT_EQ(handlerRuns, 0);
    EXPECT_EQ(entryState(*asked), ActionLedgerState::cancelled);
    EXPECT_TRUE(orchestrator->confirmations().pending().isEmpty());
}

TEST_F(GateConfirmationEndToEndTest, ASpokenYesRunsTheAction) {
    const auto asked = askAndShowListening();
    ASSERT_TRUE(asked);
    speak(QStringLiteral("yes please"));
    const QJsonObject done = answer(asked->token, QStringLiteral("approve"));
    EXPECT_EQ(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(entryState(*asked), ActionLedgerState::succeeded);
}

TEST_F(GateConfirmationEndToEndTest, ABoundAnswerStopsTheTurnsLocalDelivery) {
    const auto asked = askAndShow();
    ASSERT_TRUE(asked);
    type(QStringLiteral("yes"));
    const SharedTask<DirectPathOutcome> delivery = plantAcceptedDelivery();
    const QJsonObject done = answerAdvancing(asked->token);
    EXPECT_EQ(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_TRUE(delivery.isCancelled());
}

TEST_F(GateConfirmationEndToEndTest, AYesFourTurnsAfterTheQuestionBindsNothing) {
    const auto asked = askAndShow();
    ASSERT_TRUE(asked);
    for (const char* filler : {"hmm", "wait", "let me think"}) session->sendTypedCommand(QString::fromLatin1(filler));
    session->sendTypedCommand(QStringLiteral("yes"));
    ASSERT_EQ(session->userIntentEpoch(), asked->originUserIntentEpoch + 4);
    const SharedTask<DirectPathOutcome> delivery = plantAcceptedDelivery();
    const QJsonObject done = answerAdvancing(asked->token);
    EXPECT_NE(done.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(handlerRuns, 0);
    EXPECT_FALSE(delivery.isCancelled());
}

TEST_F(GateConfirmationEndToEndTest, AnAnswerThatIsNotExactlyApproveOrDenyRunsNothing) {
    const auto asked = askAndShow();
    ASSERT_TRUE(asked);
    type(QStringLiteral("yes"));
    const QJsonObject refused = answer(asked->token, QStringLiteral("Approve"));
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(),
              QStringLiteral("That spoken confirmation did not include a valid approve or deny decision."));
    EXPECT_EQ(handlerRuns, 0);
    EXPECT_EQ(entryState(*asked), ActionLedgerState::awaitingConsent);
}

TEST_F(GateConfirmationEndToEndTest, AnUnansweredQuestionExpiresAfterNinetySeconds) {
    const auto asked = askAndShow();
    ASSERT_TRUE(asked);
    advance(90s);
    EXPECT_NE(onlyPending(), nullptr) << "exactly 90 s old still stands";
    advance(1ms);
    EXPECT_TRUE(orchestrator->confirmations().pending().isEmpty());
    EXPECT_TRUE(cancelledWith(QStringLiteral("The spoken confirmation expired without approval.")));
    EXPECT_EQ(entryState(*asked), ActionLedgerState::cancelled);
    EXPECT_EQ(handlerRuns, 0);
}

TEST_F(GateConfirmationEndToEndTest, EndingTheSessionCancelsItsQuestion) {
    const auto asked = askAndShow();
    ASSERT_TRUE(asked);
    session->deactivate("test", __LINE__);
    EXPECT_TRUE(orchestrator->confirmations().pending().isEmpty());
    EXPECT_TRUE(cancelledWith(QStringLiteral("The voice session ended before confirmation.")));
    EXPECT_EQ(entryState(*asked), ActionLedgerState::cancelled);
    EXPECT_EQ(handlerRuns, 0);
}

}  // namespace
}  // namespace qm::gateconfirmationendtoendtests
