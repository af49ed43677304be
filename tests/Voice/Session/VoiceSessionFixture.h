#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedAudioBackend.h"
#include "Support/FakeLiveServer.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/ScriptedSpeechRecognizer.h"

namespace qm::test {

inline constexpr char kVoiceSessionTestKey[] = "AIzaTEST-key-0123456789";
inline constexpr char kVoiceSessionTestModel[] = "gemini-3.1-flash-live-preview";

inline QByteArray voiceSessionPcm(int frames) { return QByteArray(frames * 2, '\x10'); }

// A voice session against the fake Live server with the simulated audio backend,
// the scripted recogniser and the manual clock.
class VoiceSessionFixture : public ::testing::Test {
protected:
    VoiceSessionFixture()
        : server(identity),
          trust(identity.certificate),
          settings(defaults),
          memory(clock, clock.now(), folder.path()),
          usage(clock, clock.now(), folder.path()),
          metrics(clock, folder.filePath(QStringLiteral("request-metrics.json"))),
          traces(clock),
          limits(clock),
          errors(clock),
          terminals(clock),
          registry(terminals, clock),
          readiness(clock) {
        state.setPhase(AppPhase::ready);
        backend->currentRoute = AudioRoute{QStringLiteral("mic"), QStringLiteral("headphones"), true};
    }

    void TearDown() override {
        session.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    virtual VoiceSessionServices services() {
        VoiceSessionServices s;
        s.clock = &clock;
        s.state = &state;
        s.errors = &errors;
        s.settings = &settings;
        s.defaults = &defaults;
        s.memory = &memory;
        s.usage = &usage;
        s.requestMetrics = &metrics;
        s.traces = &traces;
        s.providerLimits = &limits;
        s.terminals = &terminals;
        s.terminalTasks = [this] { return &registry; };
        s.cachedAPIKey = [this] { return key; };
        s.audioBackend = backend;
        s.recognizers = ScriptedSpeechRecognizer::factory(speech);
        s.authorizeSpeech = [this]() -> QCoro::Task<bool> { co_return speechAuthorized; };
        s.endpoint = GenerativeLanguageEndpoint{QUrl(server.baseUrl())};
        s.readinessCache = &readiness;
        s.selectModel = [this](QString, QString,
                               std::stop_token) -> QCoro::Task<std::expected<QString, GeminiValidationError>> {
            ++selections;
            if (selections > 1 && laterSelectionError) co_return std::unexpected(*laterSelectionError);
            co_return selections > 1 ? QStringLiteral("gemini-2.5-flash-native-audio")
                                     : QString::fromLatin1(kVoiceSessionTestModel);
        };
        return s;
    }

    VoiceSession& make() {
        session = std::make_unique<VoiceSession>(services());
        return *session;
    }

    // Activates and waits for the Live setup to complete.
    void startLive() {
        make();
        session->activate();
        ASSERT_TRUE(session->isActive());
        ASSERT_TRUE(waitUntil([&] { return state.voicePhase() == VoicePhase::listening(); }));
    }

    QList<QJsonObject> framesOf(size_t connection) const {
        QList<QJsonObject> frames;
        for (const QByteArray& frame : server.connections().at(connection)->frames)
            frames.append(QJsonDocument::fromJson(frame).object());
        return frames;
    }

    // The realtime-input texts the latest connection received.
    QStringList textsOfLatest() const {
        QStringList texts;
        for (const QJsonObject& frame : server.framesOfLatest()) {
            const QJsonValue text =
                frame.value(QStringLiteral("realtimeInput")).toObject().value(QStringLiteral("text"));
            if (text.isString()) texts.append(text.toString());
        }
        return texts;
    }

    // Types `words`, has the model answer them aloud with `reply` and end its turn, and waits
    // until the session has taken the answer.
    void typeAndHearTheAnswer(const QString& words, const QString& reply) {
        [&]() -> QCoro::Task<> { co_await session->submitAssistantCommand(words); }();
        ASSERT_TRUE(test::waitUntil([&] { return textsOfLatest().contains(words); }));
        server.send(QJsonObject{
            {QStringLiteral("serverContent"),
             QJsonObject{{QStringLiteral("outputTranscription"), QJsonObject{{QStringLiteral("text"), reply}}},
                         {QStringLiteral("turnComplete"), true}}}});
        ASSERT_TRUE(test::waitUntil([&] { return !session->turnStallWatchdogArmed(); }));
    }

    bool hasToast(const QString& title, const QString& message = {}) const {
        for (const Toast& toast : errors.toasts())
            if (toast.title == title && (message.isEmpty() || toast.message == message)) return true;
        return false;
    }

    void advance(Nanoseconds by) {
        clock.advance(by);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Waits for `done` while the session's clock moves on in small steps: a tool batch whose
    // words are not final waits a little for better evidence of them.
    bool waitAdvancing(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            if (done()) return true;
            advance(std::chrono::milliseconds(20));
            return done();
        });
    }

    void serverSpeaks(int frames = 4800, bool turnComplete = false) {
        QJsonObject content = FakeLiveServer::modelAudio(voiceSessionPcm(frames));
        if (turnComplete) content.insert(QStringLiteral("turnComplete"), true);
        server.send(FakeLiveServer::serverContent(content));
    }

    TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server;
    ScopedTrust trust;
    QTemporaryDir folder;
    ManualClock clock;
    InMemoryUserDefaults defaults;
    AppState state;
    SettingsStore settings;
    MemoryStore memory;
    UsageStore usage;
    RequestMetricsStore metrics;
    VoiceActionTraceStore traces;
    ProviderLimitCenter limits;
    ErrorCenter errors;
    TerminalManager terminals;
    TerminalTaskRegistry registry;
    GeminiReadinessCache readiness;
    std::shared_ptr<SimulatedAudioBackend> backend = std::make_shared<SimulatedAudioBackend>();
    std::shared_ptr<ScriptedSpeechRecognizer::Record> speech = std::make_shared<ScriptedSpeechRecognizer::Record>();
    bool speechAuthorized = false;
    int selections = 0;
    std::optional<GeminiValidationError> laterSelectionError;
    std::optional<QString> key = QString::fromLatin1(kVoiceSessionTestKey);
    std::unique_ptr<VoiceSession> session;
};

}  // namespace qm::test
