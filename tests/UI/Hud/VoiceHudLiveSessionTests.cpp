#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QQuickItem>
#include <QTemporaryDir>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedAudioBackend.h"
#include "Support/FakeLiveServer.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "UI/Support/QmlHarness.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {
namespace {

// The part of the 1600 x 1000 window the pill and its panels take.
const QRect kHudLiveScreenshotArea(400, 480, 800, 520);

// The pill over a real voice session that talks to a local fake of the Live service.
class VoiceHudLiveSessionFixture : public ::testing::Test {
protected:
    VoiceHudLiveSessionFixture()
        : server(identity),
          trust(identity.certificate),
          memory(ui.clock, ui.clock.now(), folder.path()),
          usage(ui.clock, ui.clock.now(), folder.path()),
          metrics(ui.clock, folder.filePath(QStringLiteral("request-metrics.json"))),
          traces(ui.clock),
          registry(*ui.terminals, ui.clock),
          readiness(ui.clock) {
        ui.state->setPhase(AppPhase::ready);
        backend->currentRoute = AudioRoute{QStringLiteral("mic"), QStringLiteral("headphones"), true};
        VoiceSessionServices s;
        s.clock = &ui.clock;
        s.state = ui.state.get();
        s.errors = ui.errors.get();
        s.settings = ui.settings.get();
        s.defaults = &defaults;
        s.memory = &memory;
        s.usage = &usage;
        s.requestMetrics = &metrics;
        s.traces = &traces;
        s.providerLimits = ui.limits.get();
        s.terminals = ui.terminals.get();
        s.terminalTasks = [this] { return &registry; };
        s.cachedAPIKey = [] { return std::optional<QString>(QStringLiteral("AIzaTEST-hud-0123456789")); };
        s.audioBackend = backend;
        s.authorizeSpeech = []() -> QCoro::Task<bool> { co_return false; };
        s.endpoint = GenerativeLanguageEndpoint{QUrl(server.baseUrl())};
        s.readinessCache = &readiness;
        s.selectModel = [](QString, QString,
                           std::stop_token) -> QCoro::Task<std::expected<QString, GeminiValidationError>> {
            co_return QStringLiteral("gemini-3.1-flash-live-preview");
        };
        session = std::make_unique<VoiceSession>(std::move(s));
        ui.hud->observe(*session);
    }

    ~VoiceHudLiveSessionFixture() override {
        session.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    QStringList textsOfLatest() const {
        QStringList texts;
        if (server.connections().empty()) return texts;
        for (const QJsonObject& frame : server.framesOfLatest()) {
            const QJsonValue text =
                frame.value(QStringLiteral("realtimeInput")).toObject().value(QStringLiteral("text"));
            if (text.isString()) texts.append(text.toString());
        }
        return texts;
    }

    QmlHarness ui;
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeLiveServer server;
    test::ScopedTrust trust;
    QTemporaryDir folder;
    InMemoryUserDefaults defaults;
    MemoryStore memory;
    UsageStore usage;
    RequestMetricsStore metrics;
    VoiceActionTraceStore traces;
    TerminalTaskRegistry registry;
    GeminiReadinessCache readiness;
    std::shared_ptr<SimulatedAudioBackend> backend = std::make_shared<SimulatedAudioBackend>();
    std::unique_ptr<VoiceSession> session;
};

TEST_F(VoiceHudLiveSessionFixture, ATypedHelloAndTheServicesReplyAppearInThePanel) {
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr);
    ui.click(ui.find(QStringLiteral("keyboardButton")));
    ui.settle();
    ui.hud->setDraft(QStringLiteral("hello"));
    ui.settle();
    ui.saveScreenshotIfAsked(QStringLiteral("composer"), kHudLiveScreenshotArea);
    ui.click(ui.find(QStringLiteral("sendButton")));
    ui.settle();

    // The session took the command: a text-only session opens with the panel.
    EXPECT_TRUE(session->isTextOnlySession());
    EXPECT_FALSE(ui.hud->showingCommandComposer());
    ASSERT_TRUE(ui.hud->showsTextTranscript());
    ASSERT_TRUE(test::waitUntil([&] { return textsOfLatest().contains(QStringLiteral("hello")); }));
    ui.settle();
    QQuickItem* text = ui.find(QStringLiteral("typedTranscriptText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->property("text").toString().startsWith(QStringLiteral("You\nhello")));

    server.send(QJsonObject{{QStringLiteral("serverContent"),
                             QJsonObject{{QStringLiteral("outputTranscription"),
                                          QJsonObject{{QStringLiteral("text"), QStringLiteral("hi there")}}},
                                         {QStringLiteral("turnComplete"), true}}}});
    ASSERT_TRUE(test::waitUntil(
        [&] { return ui.hud->transcriptText() == QStringLiteral("You\nhello\n\nQuillmere\nhi there"); }));
    ui.settle();
    QQuickItem* history = ui.find(QStringLiteral("transcriptHistoryView"));
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(ui.find(QStringLiteral("typedTranscriptText"))->property("text").toString(),
              QStringLiteral("You\nhello\n\nQuillmere\nhi there"));
    EXPECT_EQ(ui.find(QStringLiteral("phaseLabel"))->property("text").toString().left(6),
              QStringLiteral("Text \u00B7"));
    ui.saveScreenshotIfAsked(QStringLiteral("transcript-panel"), kHudLiveScreenshotArea);
}

}  // namespace
}  // namespace qm
