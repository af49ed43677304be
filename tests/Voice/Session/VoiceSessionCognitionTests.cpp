// The session's questions to the text model, asked of the real cognition service
// against the fake model service: the receipt language of a spoken request and
// the shadow check of a finished agent task.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/Stores/MakerService.h"
#include "Core/Stores/TelemetryStore.h"
#include "Support/FakeModelServer.h"
#include "Support/IsolatedTerminals.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/VoiceSessionFixture.h"

using namespace std::chrono_literals;

namespace qm::voicesessioncognitiontests {
namespace {

class VoiceSessionCognitionFixture : public test::VoiceSessionFixture {
protected:
    VoiceSessionCognitionFixture() : models(identity), receiptServer(identity) {
        models.models = {QStringLiteral("gemini-2.5-flash")};
        cognition = std::make_unique<CognitionService>(clock, GenerativeLanguageEndpoint{QUrl(models.baseUrl())},
                                                       CognitionService::OnDeviceResponder{});
        telemetryDefaults->set(QLatin1String(MakerService::kOptOutKey), false);
        telemetry = std::make_unique<TelemetryStore>(clock, Analytics::Services{telemetryDefaults, nullptr});
        QObject::connect(telemetry.get(), &TelemetryStore::resultRecorded,
                         [this](const QJsonObject& result) { recorded.append(result); });
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = VoiceSessionFixture::services();
        s.cognition = cognition.get();
        s.telemetry = telemetry.get();
        s.receiptSpeech = receipts;
        return s;
    }

    void TearDown() override {
        terminals.terminateAll();
        VoiceSessionFixture::TearDown();
        receipts.reset();
        models.closeConnections();
        cognition.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // A spoken request of a segment of its own, committed after the quiet window.
    void speakAndCommit(const QString& words) {
        session->transcriber().restartSegment();
        const auto segment = session->transcriber().currentSegmentIdentifier();
        ASSERT_TRUE(segment.has_value());
        session->handleLocalSpeechRecognition(words, true, *segment);
        advance(2750ms);
    }

    // A terminal whose screen shows `output`, for the shadow check to read.
    TerminalSession* terminalShowing(const QString& output) {
        test::isolateTerminalSessions(terminals, folder.path(), &clock);
        const QString script = folder.filePath(QStringLiteral("agent"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return nullptr;
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' '%1'\nexec sleep 60\n").arg(output).toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto created = terminals.createPreparedSession(AgentKind::codex, script, std::nullopt,
                                                       QStringLiteral("Build fixer"), {}, true);
        if (!created) return nullptr;
        TerminalSession* terminal = *created;
        if (!test::waitUntil([&] { return terminal->visibleOutput(40).contains(output); })) return nullptr;
        return terminal;
    }

    TerminalTask finishedTask(const TerminalSession& terminal, TerminalTaskState state,
                              TerminalTaskOrigin origin = TerminalTaskOrigin::submitted) {
        TerminalTask task;
        task.id = QUuid::createUuid();
        task.terminalID = terminal.id;
        task.terminalTitle = QStringLiteral("Build fixer");
        task.agentName = QStringLiteral("Codex");
        task.origin = origin;
        task.promptSummary = QStringLiteral("fix the build");
        task.state = state;
        task.transitionReason = QStringLiteral("prompt returned");
        return task;
    }

    // The questions whose request holds every one of `markers`.
    std::vector<test::FakeModelServer::Request> questionsAsked(const QStringList& markers) const {
        std::vector<test::FakeModelServer::Request> asked;
        for (const auto& request : models.generationRequests()) {
            const QString body = QString::fromUtf8(request.body);
            if (std::all_of(markers.cbegin(), markers.cend(), [&](const QString& m) { return body.contains(m); }))
                asked.push_back(request);
        }
        return asked;
    }

    test::FakeModelServer models;
    // Receipts are rendered in a Live session of their own, here on a server of their own.
    test::FakeLiveServer receiptServer;
    std::shared_ptr<LocalReceiptSpeechRenderer> receipts = std::make_shared<LocalReceiptSpeechRenderer>(
        GeminiLiveClient::create(clock, GenerativeLanguageEndpoint{QUrl(receiptServer.baseUrl())}), clock);
    std::unique_ptr<CognitionService> cognition;
    std::shared_ptr<InMemoryUserDefaults> telemetryDefaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<TelemetryStore> telemetry;
    QList<QJsonObject> recorded;
};

TEST_F(VoiceSessionCognitionFixture, ASpokenRequestResolvesItsReceiptLanguageOnceAndKeepsWhatTheUserAskedFor) {
    speechAuthorized = true;
    models.answer = QJsonObject{{QStringLiteral("response_language"), QStringLiteral("fr")},
                                {QStringLiteral("persistent_language"), QStringLiteral("fr")}};
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    speakAndCommit(QStringLiteral("ouvre le terminal et parle moi en fran\u00e7ais"));
    ASSERT_TRUE(test::waitUntil([&] { return session->receiptLanguageResolved().has_value(); }));
    EXPECT_EQ(session->receiptLanguageResolved()->epoch, session->userIntentEpoch());
    EXPECT_EQ(session->receiptLanguageResolved()->decision.responseLanguage, QStringLiteral("fr"));
    EXPECT_EQ(session->persistentReceiptLanguage(), std::optional<QString>(QStringLiteral("fr")));
    // The language is asked once; the local paths ask questions of their own about the words.
    EXPECT_EQ(questionsAsked({QStringLiteral("fran\u00e7ais"), QStringLiteral("persistent_language")}).size(), 1u);
    // The receipt renderer speaks with the conversation's key, model and voice, and
    // now also warms the French receipts.
    ASSERT_TRUE(receipts->configuration().has_value());
    EXPECT_EQ(receipts->configuration()->apiKey, QString::fromLatin1(test::kVoiceSessionTestKey));
    EXPECT_EQ(receipts->configuration()->model, QString::fromLatin1(test::kVoiceSessionTestModel));
    EXPECT_TRUE(receipts->warmQueue().contains(QStringLiteral("Instruction transmise \u00e0 l'agent")));
    EXPECT_FALSE(receiptServer.connections().empty());

    // The remembered language goes with the next question; "unchanged" keeps it.
    models.answer = QJsonObject{{QStringLiteral("response_language"), QStringLiteral("en")},
                                {QStringLiteral("persistent_language"), QStringLiteral("unchanged")}};
    const quint64 first = session->userIntentEpoch();
    speakAndCommit(QStringLiteral("now open the notes"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return session->receiptLanguageResolved() && session->receiptLanguageResolved()->epoch > first; }));
    EXPECT_EQ(session->receiptLanguageResolved()->decision.responseLanguage, QStringLiteral("en"));
    EXPECT_EQ(session->persistentReceiptLanguage(), std::optional<QString>(QStringLiteral("fr")));

    // "clear" forgets it; the end of the session forgets everything.
    models.answer = QJsonObject{{QStringLiteral("response_language"), QStringLiteral("en")},
                                {QStringLiteral("persistent_language"), QStringLiteral("clear")}};
    const quint64 second = session->userIntentEpoch();
    speakAndCommit(QStringLiteral("just use english again"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return session->receiptLanguageResolved() && session->receiptLanguageResolved()->epoch > second; }));
    EXPECT_FALSE(session->persistentReceiptLanguage().has_value());
    session->deactivate("test", __LINE__);
    EXPECT_FALSE(session->receiptLanguageResolved().has_value());
    EXPECT_FALSE(receipts->configuration().has_value());
}

// The session goes while the model has not yet answered which language its receipts use.
TEST_F(VoiceSessionCognitionFixture, ASessionThatGoesStopsTheReceiptLanguageItStillAsks) {
    speechAuthorized = true;
    models.handler =
        [&](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.model().isEmpty()) return test::FakeModelServer::modelList(models.models);
        return std::nullopt;
    };
    startLive();
    ASSERT_TRUE(test::waitUntil([&] { return session->usingLocalCaptions(); }));
    speakAndCommit(QStringLiteral("open the notes"));
    ASSERT_TRUE(test::waitUntil([&] {
        return !questionsAsked({QStringLiteral("open the notes"), QStringLiteral("persistent_language")}).empty();
    }));
    // The session goes, and the network after it, as when the application quits. A question
    // that went on would be left waiting on a transfer that is gone: the leak check finds it.
    session.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    BoundedHttp::releaseConnections();
}

TEST_F(VoiceSessionCognitionFixture, ATypedOnlySessionAsksNoReceiptLanguage) {
    make();
    [&]() -> QCoro::Task<> { co_await session->submitAssistantCommand(QStringLiteral("open the notes")); }();
    ASSERT_TRUE(test::waitUntil([&] { return textsOfLatest().contains(QStringLiteral("open the notes")); }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(models.generationRequests().empty());
    EXPECT_FALSE(receipts->configuration().has_value());
    EXPECT_TRUE(receiptServer.connections().empty());
}

TEST_F(VoiceSessionCognitionFixture, TheShadowCheckCountsAgreementAndDisagreementWithoutTouchingTheAnnouncement) {
    settings.setCognitionShadowEnabled(true);
    TerminalSession* terminal = terminalShowing(QStringLiteral("All 12 tests passed"));
    ASSERT_NE(terminal, nullptr);
    make();

    models.answer = QJsonObject{{QStringLiteral("state"), QStringLiteral("completed")},
                                {QStringLiteral("summary"), QStringLiteral("tests pass")}};
    session->handleFinishedTerminalTask(finishedTask(*terminal, TerminalTaskState::completed));
    ASSERT_TRUE(test::waitUntil([&] { return recorded.size() == 1; }));
    EXPECT_EQ(recorded.at(0), (QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                           {QStringLiteral("verified"), true}}));
    const auto asked = questionsAsked({QStringLiteral("All 12 tests passed")});
    ASSERT_EQ(asked.size(), 1u);

    models.answer = QJsonObject{{QStringLiteral("state"), QStringLiteral("failed")}};
    session->handleFinishedTerminalTask(finishedTask(*terminal, TerminalTaskState::completed));
    ASSERT_TRUE(test::waitUntil([&] { return recorded.size() == 2; }));
    EXPECT_EQ(recorded.at(1).value(QStringLiteral("error")).toString(), QStringLiteral("det_completed_llm_failed"));
    EXPECT_EQ(recorded.at(1).value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    ASSERT_EQ(telemetry->days().size(), 1);
    EXPECT_EQ(telemetry->days().first().value(QStringLiteral("cognition_shadow_task")).n, 2);

    // No verdict at all (an answer that is not JSON) is counted as such.
    models.handler =
        [&](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.model().isEmpty()) return test::FakeModelServer::modelList(models.models);
        return test::FakeModelServer::json(500, QJsonObject{{QStringLiteral("error"), QStringLiteral("down")}});
    };
    session->handleFinishedTerminalTask(finishedTask(*terminal, TerminalTaskState::failed));
    ASSERT_TRUE(test::waitUntil([&] { return recorded.size() == 3; }, 20s));
    EXPECT_EQ(recorded.at(2).value(QStringLiteral("error")).toString(), QStringLiteral("NoVerdict"));
    // The session was never active: nothing was queued to be spoken.
    EXPECT_TRUE(session->pendingTaskAnnouncements().isEmpty());
}

TEST_F(VoiceSessionCognitionFixture, NoShadowCheckWhenItIsOffForObservedTasksOrDuringAPurge) {
    TerminalSession* terminal = terminalShowing(QStringLiteral("Done."));
    ASSERT_NE(terminal, nullptr);
    make();
    session->handleFinishedTerminalTask(finishedTask(*terminal, TerminalTaskState::completed));
    settings.setCognitionShadowEnabled(true);
    session->handleFinishedTerminalTask(
        finishedTask(*terminal, TerminalTaskState::completed, TerminalTaskOrigin::observed));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(models.generationRequests().empty());

    // A check in flight when the purge begins records nothing.
    models.handler =
        [&](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
        if (request.model().isEmpty()) return test::FakeModelServer::modelList(models.models);
        return std::nullopt;
    };
    session->handleFinishedTerminalTask(finishedTask(*terminal, TerminalTaskState::completed));
    ASSERT_TRUE(test::waitUntil([&] { return !models.generationRequests().empty(); }));
    session->beginPrivacyPurge();
    models.closeConnections();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(recorded.isEmpty());
}

}  // namespace
}  // namespace qm::voicesessioncognitiontests
