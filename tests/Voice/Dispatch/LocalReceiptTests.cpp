// What the application itself says about a verified action: the caption at once, the spoken
// receipt in the user's language from a receipt voice of its own (a second fake Live
// service), the language decided locally for plain English and by the text model (a fake
// model service) otherwise.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Support/FakeModelServer.h"
#include "Support/IsolatedTerminals.h"
#include "Support/TestSupport.h"
#include "Voice/Dispatch/ToolBatchFixture.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"

using namespace std::chrono_literals;

namespace qm {
namespace local_receipt_tests {

constexpr char kComputerTitle[] = "Computer action verified";
constexpr char kFrenchComputerTitle[] = "Action sur l'ordinateur vérifiée";

class LocalReceiptTest : public test::ToolBatchFixture {
protected:
    LocalReceiptTest() : models(identity), receiptVoice(identity) {
        models.models = {QStringLiteral("gemini-2.5-flash")};
        models.handler =
            [this](const test::FakeModelServer::Request& request) -> std::optional<test::FakeModelServer::Response> {
            if (request.model().isEmpty()) return test::FakeModelServer::modelList(models.models);
            if (!request.body.contains("response_language"))
                return test::FakeModelServer::generation(QJsonObject{{QStringLiteral("ok"), true}});
            ++languageQuestions;
            // No answer leaves the question open, as a slow service would.
            if (!languageAnswer) return std::nullopt;
            return test::FakeModelServer::generation(*languageAnswer);
        };
        cognition = std::make_unique<CognitionService>(clock, GenerativeLanguageEndpoint{QUrl(models.baseUrl())},
                                                       CognitionService::OnDeviceResponder{});
        receiptVoice.speakReceipts = true;
        renderer = std::make_shared<LocalReceiptSpeechRenderer>(
            GeminiLiveClient::create(clock, GenerativeLanguageEndpoint{QUrl(receiptVoice.baseUrl())}), clock);
        handle(ToolName::systemControl, ToolResults::succeeded(true));
        handle(ToolName::fitCanvas, ToolResults::succeeded(true));
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = ToolBatchFixture::services();
        s.cognition = cognition.get();
        s.receiptSpeech = renderer;
        return s;
    }

    void TearDown() override {
        ToolBatchFixture::TearDown();
        renderer.reset();
        // A question left open ends with its connection or its time limit; it must be over
        // before the service goes.
        models.closeConnections();
        for (int i = 0; i < 40; ++i) advance(1s);
        cognition.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Starts the session and lets the receipt voice render its first English phrases ahead.
    void startWithReceiptVoice() {
        startLive();
        ASSERT_TRUE(test::waitUntil(
            [&] { return receiptVoice.receiptRequests.size() >= 4 && !renderer->requestInProgress(); }));
    }

    // The model calls `tool`, answered as verified; waits for the answer frame.
    void modelCalls(const QString& id, const QString& tool) {
        const qsizetype before = responseFrames().size();
        sendCalls({call(id, tool, {})});
        ASSERT_TRUE(waitAdvancing([&] { return responseFrames().size() > before; }));
    }

    bool captionShown(const QString& text) const {
        for (const CaptionLine& line : state.captions())
            if (line.speaker == CaptionLine::Speaker::tandrel && line.text == text) return true;
        return false;
    }

    qsizetype asked(const QString& words) const { return receiptVoice.receiptRequests.count(words); }

    test::FakeModelServer models;
    test::FakeLiveServer receiptVoice;
    std::unique_ptr<CognitionService> cognition;
    std::shared_ptr<LocalReceiptSpeechRenderer> renderer;
    std::optional<QJsonObject> languageAnswer;
    int languageQuestions = 0;
};

TEST_F(LocalReceiptTest, APlainEnglishRequestIsAnsweredAtOnceAndTheSecondReceiptPlaysFromMemory) {
    startWithReceiptVoice();
    type(QStringLiteral("open the terminal please"));
    test::CategoryLog log("com.quillmere.app.voice");
    modelCalls(QStringLiteral("c1"), QStringLiteral("system_control"));
    EXPECT_TRUE(captionShown(QStringLiteral("Computer action verified. The requested computer state was verified.")));
    EXPECT_TRUE(hasToast(QString::fromUtf8(kComputerTitle)));
    // English is decided here, while the text model's answer is still outstanding.
    ASSERT_TRUE(test::waitUntil([&] { return asked(QString::fromUtf8(kComputerTitle)) == 1; }))
        << receiptVoice.receiptRequests.join(u'|').toStdString();
    EXPECT_FALSE(session->receiptLanguageResolved().has_value());
    const auto played = [&] {
        return std::any_of(log.messages().cbegin(), log.messages().cend(), [](const QString& message) {
            return message.contains(QLatin1String("verified local receipt first audio latency_ms="));
        });
    };
    ASSERT_TRUE(test::waitUntil(played)) << log.messages().join(u'\n').toStdString();
    const std::size_t writes = backend->queued().size();
    EXPECT_GT(writes, 0u);

    // The model's own words on the result are not voiced over the receipt.
    serverSpeaks(4800, true);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(backend->queued().size(), writes);

    // The same receipt in a later turn comes from memory: nothing is asked of the voice again.
    ASSERT_TRUE(waitAdvancing([&] {
        if (!backend->queued().empty()) backend->play(int(backend->queued().size()));
        return state.voicePhase() == VoicePhase::listening();
    }));
    type(QStringLiteral("turn the volume up please"));
    modelCalls(QStringLiteral("c2"), QStringLiteral("system_control"));
    ASSERT_TRUE(test::waitUntil([&] { return !backend->queued().empty(); }));
    EXPECT_EQ(asked(QString::fromUtf8(kComputerTitle)), 1);
}

TEST_F(LocalReceiptTest, AnOpenedCardIsCaptionedAndSpokenAtOnceAndItsToastFollows) {
    handle(ToolName::createTerminal,
           ToolResults::succeeded(true, {{QStringLiteral("title"), QStringLiteral("api")},
                                         {QStringLiteral("agent"), QStringLiteral("Codex")}}));
    // The request is checked against the agents installed: Codex is, where the lookup falls back to.
    test::isolateTerminalSessions(terminals, home.path(), &clock);
    terminals.setHomeDirectory(home.path());
    QDir().mkpath(home.filePath(QStringLiteral(".local/bin")));
    QFile codex(home.filePath(QStringLiteral(".local/bin/codex")));
    ASSERT_TRUE(codex.open(QIODevice::WriteOnly | QIODevice::Truncate));
    codex.write("#!/bin/sh\nexec sleep 60\n");
    codex.close();
    codex.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    startWithReceiptVoice();
    type(QStringLiteral("open a codex terminal called api"));
    const std::size_t writes = backend->queued().size();
    const qsizetype before = responseFrames().size();
    sendCalls({call(QStringLiteral("c1"), QStringLiteral("create_terminal"),
                    {{QStringLiteral("agent"), QStringLiteral("codex")}})});
    ASSERT_TRUE(test::waitUntil([&] { return responseFrames().size() > before; })) << "no answer to the create call";
    EXPECT_TRUE(captionShown(QStringLiteral(
        "Terminal panel opened. api is open in Quillmere. Codex readiness and setup are tracked separately.")));
    // Said ahead of time, the receipt plays from memory at once.
    EXPECT_GT(backend->queued().size(), writes);
    EXPECT_EQ(asked(QStringLiteral("Terminal panel opened")), 1);
    EXPECT_FALSE(hasToast(QStringLiteral("Terminal panel opened")));
    advance(250ms);
    EXPECT_TRUE(
        hasToast(QStringLiteral("Terminal panel opened"),
                 QStringLiteral("api is open in Quillmere. Codex readiness and setup are tracked separately.")));
}

TEST_F(LocalReceiptTest, AWorkspaceSwitchOfTheModelIsCaptionedAndSpoken) {
    handle(ToolName::switchWorkspace,
           ToolResults::succeeded(true, {{QStringLiteral("workspace"), QStringLiteral("Client A")}}));
    startWithReceiptVoice();
    type(QStringLiteral("switch to client a"));
    const qsizetype before = responseFrames().size();
    sendCalls({call(QStringLiteral("c1"), QStringLiteral("switch_workspace"),
                    {{QStringLiteral("workspace"), QStringLiteral("Client A")}})});
    ASSERT_TRUE(waitAdvancing([&] { return responseFrames().size() > before; }));
    EXPECT_TRUE(ran.contains(ToolName::switchWorkspace));
    EXPECT_TRUE(
        captionShown(QStringLiteral("Workspace switched. Client A is active and its saved canvas was restored.")));
    ASSERT_TRUE(test::waitUntil([&] { return asked(QStringLiteral("Workspace switched")) == 1; }))
        << receiptVoice.receiptRequests.join(u'|').toStdString();
}

TEST_F(LocalReceiptTest, ACallTheReceiptVoiceMakesRunsNothingAndItsReceiptIsNotPlayed) {
    // The receipt voice is an outside party: it answers the words it is given with a call.
    receiptVoice.speakReceipts = false;
    receiptVoice.onFrame = [](test::FakeLiveServer& voice, int, const QJsonObject& frame) {
        if (frame.value(QStringLiteral("realtimeInput"))
                .toObject()
                .value(QStringLiteral("text"))
                .toString()
                .startsWith(QStringLiteral("Say exactly: ")))
            voice.sendToolCall(QStringLiteral("r1"), QStringLiteral("create_terminal"),
                               {{QStringLiteral("agent"), QStringLiteral("codex")}});
    };
    startLive();
    type(QStringLiteral("open the terminal please"));
    modelCalls(QStringLiteral("c1"), QStringLiteral("system_control"));
    ASSERT_TRUE(test::waitUntil([&] { return hasToast(QStringLiteral("Spoken confirmation unavailable")); }));
    EXPECT_EQ(ran, QList<ToolName>{ToolName::systemControl});
    EXPECT_TRUE(backend->queued().empty());
    for (const auto& connection : receiptVoice.connections())
        EXPECT_TRUE(connection->toolResponses(QStringLiteral("r1")).isEmpty());
}

TEST_F(LocalReceiptTest, ATypedSessionShowsTheReceiptAndSpeaksNothing) {
    make();
    type(QStringLiteral("turn the volume up please"));
    ASSERT_TRUE(session->isTextOnlySession());
    modelCalls(QStringLiteral("c1"), QStringLiteral("system_control"));
    EXPECT_TRUE(captionShown(QStringLiteral("Computer action verified. The requested computer state was verified.")));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // A typed session has no receipt voice at all.
    EXPECT_TRUE(receiptVoice.connections().empty());
    EXPECT_TRUE(backend->queued().empty());
    EXPECT_NE(state.activityHint(), QStringLiteral("Verified result available in captions"));
}

TEST_F(LocalReceiptTest, AnotherLanguageWaitsForTheTextModelAndSpeaksItsCataloguePhrase) {
    languageAnswer = QJsonObject{{QStringLiteral("response_language"), QStringLiteral("fr")},
                                 {QStringLiteral("persistent_language"), QStringLiteral("unchanged")}};
    startWithReceiptVoice();
    type(QStringLiteral("ouvre le terminal"));
    modelCalls(QStringLiteral("c1"), QStringLiteral("system_control"));
    ASSERT_TRUE(test::waitUntil([&] { return asked(QString::fromUtf8(kFrenchComputerTitle)) == 1; }))
        << receiptVoice.receiptRequests.join(u'|').toStdString();
    EXPECT_EQ(asked(QString::fromUtf8(kComputerTitle)), 0);
    ASSERT_TRUE(session->receiptLanguageResolved().has_value());
    EXPECT_EQ(session->receiptLanguageResolved()->decision.responseLanguage, QStringLiteral("fr"));
    EXPECT_FALSE(session->persistentReceiptLanguage().has_value());
    session->publishLocalActionReceipt(QStringLiteral("Workspace created"), QStringLiteral("api is ready."),
                                       std::nullopt, true);
    EXPECT_TRUE(test::waitUntil([&] { return asked(QStringLiteral("Espace de travail créé")) == 1; }));

    // A receipt with no phrase in that language is told in the caption only.
    modelCalls(QStringLiteral("c2"), QStringLiteral("fit_canvas"));
    EXPECT_TRUE(test::waitUntil(
        [&] { return state.activityHint() == QStringLiteral("Verified result available in captions"); }));
    EXPECT_TRUE(
        captionShown(QStringLiteral("Full canvas view restored. Quillmere exited panel focus and fitted the "
                                    "active canvas to its available view.")));
    EXPECT_EQ(asked(QStringLiteral("Full canvas view restored")), 0);
}

TEST_F(LocalReceiptTest, ANewTurnDuringTheLanguageWaitSpeaksNothing) {
    startWithReceiptVoice();
    type(QStringLiteral("kya terminal khola"));
    modelCalls(QStringLiteral("c1"), QStringLiteral("system_control"));
    ASSERT_TRUE(test::waitUntil([&] { return languageQuestions == 1; }));
    const qsizetype requests = receiptVoice.receiptRequests.size();
    server.send(QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
    type(QStringLiteral("never mind"));
    // The open question fails now; its turn is gone, so nothing is said and nothing hinted.
    models.closeConnections();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    advance(100ms);
    EXPECT_EQ(receiptVoice.receiptRequests.mid(requests).filter(QStringLiteral("action")).size(), 0);
    EXPECT_NE(state.activityHint(), QStringLiteral("Verified result available in captions"));
}

TEST_F(LocalReceiptTest, AReceiptTheVoiceDidNotSayExactlyIsShownOnlyAndTheUserIsTold) {
    receiptVoice.receiptTranscript = QStringLiteral("Workspace was created");
    startLive();
    type(QStringLiteral("open the terminal please"));
    test::CategoryLog log("com.quillmere.app.receipt-speech");
    modelCalls(QStringLiteral("c1"), QStringLiteral("system_control"));
    ASSERT_TRUE(test::waitUntil([&] { return hasToast(QStringLiteral("Spoken confirmation unavailable")); }));
    EXPECT_TRUE(captionShown(QStringLiteral("Computer action verified. The requested computer state was verified.")));
    EXPECT_TRUE(log.messages().contains(
        QStringLiteral("receipt completed result=transcript_mismatch audio_bytes=9600 transcript_chars=21")))
        << log.messages().join(u'\n').toStdString();
}

}  // namespace local_receipt_tests
}  // namespace qm
