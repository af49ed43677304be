#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include "Voice/Session/VoiceSessionFixture.h"

using namespace std::chrono_literals;

namespace qm::voiceconfirmationhooktests {
namespace {

using test::VoiceSessionFixture;

// The session against recording fakes of the orchestrator's confirmations, with
// every tool call answered by `answer` through the real dispatcher.
class VoiceConfirmationHookTest : public VoiceSessionFixture {
protected:
    struct Arm {
        QString conversationID;
        qint64 generation = 0;
        quint64 epoch = 0;
        QString text;
        std::optional<QString> token;
    };
    struct CancelMatching {
        std::optional<QString> conversationID;
        std::optional<QSet<QString>> callIDs;
        std::optional<qint64> generation;
        QString reason;
    };

    VoiceSessionServices services() override {
        VoiceSessionServices s = VoiceSessionFixture::services();
        s.executeToolCall = [this](QString name, QJsonObject args, ToolExecutionContext context,
                                   std::function<bool()>) -> QCoro::Task<QJsonObject> {
            contexts.append(context);
            co_return answer(name, args);
        };
        VoiceConfirmationHooks& hooks = s.confirmations;
        hooks.markDelivered = [this](const QJsonObject& result) { delivered.append(result); };
        hooks.arm = [this](const QString& conversation, qint64 generation, quint64 epoch, const QString& text,
                           const std::optional<QString>& token) {
            arms.append({conversation, generation, epoch, text, token});
        };
        hooks.cancelMatching = [this](const std::optional<QString>& conversation,
                                      const std::optional<QSet<QString>>& callIDs, std::optional<qint64> generation,
                                      const QString& reason) {
            bulkCancels.append({conversation, callIDs, generation, reason});
            return 0;
        };
        hooks.cancel = [this](const QString& token, const QString& reason) {
            cancels.append(token + QStringLiteral(": ") + reason);
            pending.removeIf([&](const VoiceConfirmationHooks::Pending& action) { return action.token == token; });
        };
        hooks.pending = [this] { return pending; };
        hooks.awaitsFinalAuthority = [this](const QJsonObject& result) {
            return result.value(QStringLiteral("status")).toString() == QLatin1String("confirmation_required") &&
                   awaiting;
        };
        hooks.reconciled = [](QJsonObject result) {
            result.insert(QStringLiteral("reconciled"), true);
            return result;
        };
        return s;
    }

    void sendToolCall(const QJsonArray& calls) {
        server.send(QJsonObject{{QStringLiteral("toolCall"), QJsonObject{{QStringLiteral("functionCalls"), calls}}}});
    }

    static QJsonObject functionCall(const QString& id, const QString& name) {
        return QJsonObject{
            {QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("args"), QJsonObject{}}};
    }

    // The results of the latest tool-response frame, in order; empty when none was sent.
    QList<QJsonObject> sentResults() const {
        QList<QJsonObject> results;
        for (const QJsonObject& frame : server.framesOfLatest()) {
            if (!frame.contains(QStringLiteral("toolResponse"))) continue;
            results.clear();
            for (const QJsonValue& response : frame.value(QStringLiteral("toolResponse"))
                                                  .toObject()
                                                  .value(QStringLiteral("functionResponses"))
                                                  .toArray())
                results.append(response.toObject().value(QStringLiteral("response")).toObject());
        }
        return results;
    }

    void speakAndCommit(const QString& words) {
        session->transcriber().restartSegment();
        const auto segment = session->transcriber().currentSegmentIdentifier();
        ASSERT_TRUE(segment.has_value());
        session->handleLocalSpeechRecognition(words, true, *segment);
        advance(2750ms);
    }

    std::function<QJsonObject(const QString& name, const QJsonObject& args)> answer = [](const QString& name,
                                                                                         const QJsonObject&) {
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("tool"), name}};
    };
    bool awaiting = false;
    QList<ToolExecutionContext> contexts;
    QList<QJsonObject> delivered;
    QList<Arm> arms;
    QList<CancelMatching> bulkCancels;
    QStringList cancels;
    QList<VoiceConfirmationHooks::Pending> pending;
};

// Parameters live in the coroutine's frame, so the step may outlast the caller's expression.
QCoro::Task<> submitInto(VoiceSession* session, QString text, std::optional<bool>* accepted) {
    *accepted = co_await session->submitAssistantCommand(std::move(text));
}

QJsonObject confirmationRequest(const QString& token, const QString& question) {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("confirmation_required")},
                       {QStringLiteral("confirmation_token"), token},
                       {QStringLiteral("question"), question}};
}

TEST_F(VoiceConfirmationHookTest, ACommittedTurnRetiresOnlyThisConversationsConfirmationsFourTurnsOld) {
    const QString replaced = QStringLiteral("A different request replaced the pending confirmation.");
    struct Driver {
        const char* name;
        bool spoken;
    };
    for (const Driver driver : {Driver{"typed", false}, Driver{"spoken", true}}) {
        SCOPED_TRACE(driver.name);
        speechAuthorized = driver.spoken;
        startLive();
        if (driver.spoken) {
            ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
        }
        const QString conversation = session->toolConversationID();
        const qint64 generation = session->sessionGeneration();
        const quint64 origin = session->userIntentEpoch();
        cancels.clear();
        pending = {{QStringLiteral("OLDEST"), conversation, generation, origin},
                   {QStringLiteral("NEWER"), conversation, generation, origin + 1},
                   {QStringLiteral("OTHER-CONVERSATION"), QStringLiteral("ELSEWHERE"), generation, origin},
                   {QStringLiteral("OTHER-GENERATION"), conversation, generation + 1, origin}};
        QStringList cancelledAfterTurn;
        for (int turn = 1; turn <= 5; ++turn) {
            const QString words = QStringLiteral("request number %1").arg(turn);
            if (driver.spoken)
                speakAndCommit(words);
            else
                session->sendTypedCommand(words);
            ASSERT_EQ(session->userIntentEpoch(), origin + turn);
            cancelledAfterTurn.append(cancels.join(QLatin1Char(',')));
        }
        EXPECT_EQ(cancelledAfterTurn,
                  (QStringList{QString(), QString(), QString(), QStringLiteral("OLDEST: ") + replaced,
                               QStringLiteral("OLDEST: ") + replaced + QStringLiteral(",NEWER: ") + replaced}));
        session->deactivate("test", __LINE__);
        session.reset();
    }
}

TEST_F(VoiceConfirmationHookTest, TheSessionEndAndTheProvidersCancellationCancelTheirOwnConfirmations) {
    startLive();
    const QString conversation = session->toolConversationID();
    const qint64 generation = session->sessionGeneration();
    server.send(QJsonObject{
        {QStringLiteral("toolCallCancellation"),
         QJsonObject{{QStringLiteral("ids"), QJsonArray{QStringLiteral("call-1"), QStringLiteral("call-2")}}}}});
    ASSERT_TRUE(test::waitUntil([&] { return bulkCancels.size() == 1; }));
    EXPECT_EQ(bulkCancels.at(0).conversationID, std::optional<QString>(conversation));
    EXPECT_EQ(bulkCancels.at(0).callIDs, (QSet<QString>{QStringLiteral("call-1"), QStringLiteral("call-2")}));
    EXPECT_EQ(bulkCancels.at(0).generation, std::optional<qint64>(generation));
    EXPECT_EQ(bulkCancels.at(0).reason, QStringLiteral("The provider cancelled the pending action."));

    session->deactivate("test", __LINE__);
    ASSERT_EQ(bulkCancels.size(), 2);
    EXPECT_EQ(bulkCancels.at(1).conversationID, std::optional<QString>(conversation));
    EXPECT_FALSE(bulkCancels.at(1).callIDs.has_value());
    EXPECT_EQ(bulkCancels.at(1).generation, std::optional<qint64>(generation)) << "the generation that ended";
    EXPECT_EQ(bulkCancels.at(1).reason, QStringLiteral("The voice session ended before confirmation."));
    EXPECT_GT(session->sessionGeneration(), generation);

    // An inactive session ends nothing a second time.
    session->deactivate("test", __LINE__);
    EXPECT_EQ(bulkCancels.size(), 2);
}

TEST_F(VoiceConfirmationHookTest, ResultsAreSentReconciledInCallOrderAndMarkedDeliveredOnlyOnceSent) {
    startLive();
    session->sendTypedCommand(QStringLiteral("open the notes and the mail"));
    sendToolCall({functionCall(QStringLiteral("call-1"), QStringLiteral("open_app")),
                  functionCall(QStringLiteral("call-2"), QStringLiteral("open_mail"))});
    ASSERT_TRUE(test::waitUntil([&] { return sentResults().size() == 2; }));
    const QList<QJsonObject> sent = sentResults();
    EXPECT_EQ(sent.at(0).value(QStringLiteral("tool")).toString(), QStringLiteral("open_app"));
    EXPECT_EQ(sent.at(1).value(QStringLiteral("tool")).toString(), QStringLiteral("open_mail"));
    for (const QJsonObject& result : sent) EXPECT_TRUE(result.value(QStringLiteral("reconciled")).toBool());
    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered.at(0).value(QStringLiteral("tool")).toString(), QStringLiteral("open_app"));
    EXPECT_EQ(delivered.at(1).value(QStringLiteral("tool")).toString(), QStringLiteral("open_mail"));
    EXPECT_TRUE(delivered.at(0).value(QStringLiteral("reconciled")).toBool());

    // The gate saw each call with the session's identity and the turn's final words.
    ASSERT_EQ(contexts.size(), 2);
    EXPECT_EQ(contexts.at(0).conversationID, std::optional<QString>(session->toolConversationID()));
    EXPECT_EQ(contexts.at(0).callID, std::optional<QString>(QStringLiteral("call-1")));
    EXPECT_EQ(contexts.at(1).callID, std::optional<QString>(QStringLiteral("call-2")));
    EXPECT_EQ(contexts.at(0).sessionGeneration, std::optional<int>(int(session->sessionGeneration())));
    EXPECT_EQ(contexts.at(0).userIntentEpoch, std::optional<std::uint64_t>(session->userIntentEpoch()));
    EXPECT_EQ(contexts.at(0).userIntent, QStringLiteral("open the notes and the mail"));
    EXPECT_TRUE(contexts.at(0).authorityIsFinal);
    EXPECT_EQ(contexts.at(0).semanticAuthority, ToolSemanticAuthority::trustedFinalGeminiPlan);

    // A batch whose session went away is neither sent nor marked delivered.
    delivered.clear();
    answer = [this](const QString&, const QJsonObject&) {
        session->deactivate("test", __LINE__);
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")}};
    };
    sendToolCall({functionCall(QStringLiteral("call-3"), QStringLiteral("open_app"))});
    ASSERT_TRUE(waitAdvancing([&] { return contexts.size() == 3; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.isEmpty());
}

TEST_F(VoiceConfirmationHookTest, AProvisionalConfirmationWaitsForFinalWordsAtMostTwoSeconds) {
    startLive();
    answer = [](const QString&, const QJsonObject&) {
        return confirmationRequest(QStringLiteral("TOKEN"), QStringLiteral("Send the email?"));
    };
    awaiting = true;
    sendToolCall({functionCall(QStringLiteral("call-1"), QStringLiteral("send_email"))});
    ASSERT_TRUE(waitAdvancing([&] { return contexts.size() == 1; }));
    advance(1950ms);
    EXPECT_TRUE(sentResults().isEmpty()) << "held while the final words are awaited";
    advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return sentResults().size() == 1; }));
    EXPECT_TRUE(sentResults().at(0).value(QStringLiteral("reconciled")).toBool());

    // Once the words are final the wait ends at the next 50 ms step.
    sendToolCall({functionCall(QStringLiteral("call-2"), QStringLiteral("send_email"))});
    ASSERT_TRUE(waitAdvancing([&] { return contexts.size() == 2; }));
    advance(300ms);
    ASSERT_EQ(delivered.size(), 1);
    awaiting = false;
    advance(50ms);
    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == 2; }));

    // A session that ends stops the wait: nothing is sent for it.
    awaiting = true;
    sendToolCall({functionCall(QStringLiteral("call-3"), QStringLiteral("send_email"))});
    ASSERT_TRUE(waitAdvancing([&] { return contexts.size() == 3; }));
    session->deactivate("test", __LINE__);
    advance(50ms);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 2);
}

TEST_F(VoiceConfirmationHookTest, ASpokenQuestionIsArmedAsItsCaptionBecomesVisible) {
    startLive();
    session->sendTypedCommand(QStringLiteral("delete the draft"));
    const quint64 epoch = session->userIntentEpoch();
    QJsonObject content{
        {QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Delete it?")}}}};
    server.send(QJsonObject{{QStringLiteral("serverContent"), content}});
    serverSpeaks(4800, true);
    ASSERT_TRUE(test::waitUntil([&] {
        // The caption shows words only as their sound is heard.
        if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
        for (const Arm& arm : arms)
            if (arm.text.contains(QStringLiteral("Delete it?"))) return true;
        return false;
    }));
    const Arm spoken = arms.last();
    EXPECT_EQ(spoken.conversationID, session->toolConversationID());
    EXPECT_EQ(spoken.generation, session->sessionGeneration());
    EXPECT_EQ(spoken.epoch, epoch);
    EXPECT_FALSE(spoken.token.has_value());
}

TEST_F(VoiceConfirmationHookTest, ATypedQuestionIsArmedWithItsTokenWhenItsPillIsShown) {
    make();
    answer = [](const QString&, const QJsonObject&) {
        return confirmationRequest(QStringLiteral("TOKEN-7"), QStringLiteral("Delete the draft?"));
    };
    std::optional<bool> submitted;
    submitInto(session.get(), QStringLiteral("remove the draft"), &submitted);
    ASSERT_TRUE(test::waitUntil([&] { return textsOfLatest().contains(QStringLiteral("remove the draft")); }));
    sendToolCall({functionCall(QStringLiteral("call-1"), QStringLiteral("delete_draft"))});
    ASSERT_TRUE(test::waitUntil([&] { return session->pendingTypedConfirmation().has_value(); }));
    const TypedConfirmationPresentation shown = *session->pendingTypedConfirmation();
    EXPECT_EQ(shown.question, QStringLiteral("Delete the draft?"));
    session->armVisibleTypedConfirmation(QUuid::createUuid());
    EXPECT_TRUE(arms.isEmpty()) << "a pill of another question arms nothing";
    session->armVisibleTypedConfirmation(shown.id);
    ASSERT_EQ(arms.size(), 1);
    EXPECT_EQ(arms.at(0).conversationID, session->toolConversationID());
    EXPECT_EQ(arms.at(0).generation, session->sessionGeneration());
    EXPECT_EQ(arms.at(0).epoch, session->userIntentEpoch());
    EXPECT_EQ(arms.at(0).text, QStringLiteral("Delete the draft?"));
    EXPECT_EQ(arms.at(0).token, std::optional<QString>(QStringLiteral("TOKEN-7")));

    // The next turn makes the shown pill stale.
    session->sendTypedCommand(QStringLiteral("never mind"));
    session->armVisibleTypedConfirmation(shown.id);
    EXPECT_EQ(arms.size(), 1);
}

}  // namespace
}  // namespace qm::voiceconfirmationhooktests
