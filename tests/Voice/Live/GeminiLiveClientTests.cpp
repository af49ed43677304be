#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeLiveServer.h"
#include "Support/TestSupport.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/GeminiLiveSocket.h"
#include "Voice/Live/TranscriptBudget.h"
#include "Voice/Live/WebSocketGeminiLiveSocket.h"

using namespace std::chrono_literals;

namespace qm::geminiliveclienttests {
namespace {

// Every message logged while it lives, so a test can look for a secret in them.
class LogCapture {
public:
    LogCapture() {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            QMutexLocker lock(&s_mutex);
            if (s_lines) s_lines->append(message);
        });
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QMutexLocker lock(&s_mutex);
        s_lines = nullptr;
    }
    QStringList lines() const {
        QMutexLocker lock(&s_mutex);
        return m_lines;
    }

private:
    static inline QMutex s_mutex;
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

class GeminiLiveClientTest : public ::testing::Test {
protected:
    GeminiLiveClientTest() : server(identity), trust(identity.certificate) {
        client = GeminiLiveClient::create(clock, GenerativeLanguageEndpoint{QUrl(server.baseUrl())});
        client->onEvent = [this](const GeminiLiveEvent::Event& event) { events.push_back(event); };
    }

    void TearDown() override {
        client.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    template <typename Kind>
    const Kind* waitFor() {
        const Kind* found = nullptr;
        test::waitUntil([&] {
            for (const auto& event : events)
                if ((found = std::get_if<Kind>(&event))) return true;
            return false;
        });
        return found;
    }

    void connectReady(const QString& model = QStringLiteral("gemini-3.1-flash-live-preview")) {
        client->connect(QStringLiteral("KEY"), model, QStringLiteral("Charon"), QStringLiteral("Be brief."), {});
        ASSERT_NE(waitFor<GeminiLiveEvent::SetupComplete>(), nullptr);
        ASSERT_TRUE(client->isSetupReady());
        events.clear();
    }

    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeLiveServer server;
    test::ScopedTrust trust;
    ManualClock clock;
    std::shared_ptr<GeminiLiveClient> client;
    std::vector<GeminiLiveEvent::Event> events;
};

TEST_F(GeminiLiveClientTest, FirstFrameIsTheSetupOfTheConversation) {
    const QJsonObject tool = parse(R"({"name":"create_terminal","description":"Opens a terminal.",
                                       "parameters":{"type":"OBJECT","properties":{}}})");
    client->connect(QStringLiteral("KEY"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"),
                    QStringLiteral("You are Quillmere."), {tool});
    ASSERT_NE(waitFor<GeminiLiveEvent::SetupComplete>(), nullptr);

    const QJsonObject expected = parse(R"({"setup":{
        "model":"models/gemini-3.1-flash-live-preview",
        "generationConfig":{"responseModalities":["AUDIO"],"temperature":1.0,
            "speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Charon"}}}},
        "systemInstruction":{"parts":[{"text":"You are Quillmere."}]},
        "tools":[{"functionDeclarations":[{"name":"create_terminal","description":"Opens a terminal.",
                                           "parameters":{"type":"OBJECT","properties":{}}}]}],
        "inputAudioTranscription":{},
        "outputAudioTranscription":{},
        "realtimeInputConfig":{"activityHandling":"START_OF_ACTIVITY_INTERRUPTS",
            "automaticActivityDetection":{"disabled":false,"startOfSpeechSensitivity":"START_SENSITIVITY_HIGH",
                "endOfSpeechSensitivity":"END_SENSITIVITY_HIGH","silenceDurationMs":250}},
        "contextWindowCompression":{"slidingWindow":{}},
        "sessionResumption":{}}})");
    ASSERT_EQ(server.connections().size(), 1u);
    const auto& connection = *server.connections().front();
    ASSERT_FALSE(connection.frames.isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(connection.frames.front()).object(), expected);
    EXPECT_TRUE(connection.binaryOnly);
    EXPECT_EQ(connection.requestUrl.path(),
              QStringLiteral("/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent"));
    EXPECT_EQ(QUrlQuery(connection.requestUrl).queryItemValue(QStringLiteral("key")), QStringLiteral("KEY"));
}

TEST_F(GeminiLiveClientTest, SetupVariesWithTheModelAndCarriesTheResumptionHandle) {
    const QJsonObject old =
        GeminiLiveClient::setupFrame(QStringLiteral("models/gemini-2.5-flash-native-audio-preview-09-2025"),
                                     QStringLiteral("Puck"), {}, {}, std::nullopt)[QStringLiteral("setup")]
            .toObject();
    EXPECT_EQ(old[QStringLiteral("model")], QStringLiteral("models/gemini-2.5-flash-native-audio-preview-09-2025"));
    EXPECT_EQ(old[QStringLiteral("generationConfig")][QStringLiteral("temperature")].toDouble(), 0.2);
    EXPECT_EQ(old[QStringLiteral("tools")], QJsonArray());

    connectReady();
    server.send(parse(R"({"sessionResumptionUpdate":{"resumable":true,"newHandle":"H1"}})"));
    server.send(parse(R"({"sessionResumptionUpdate":{"resumable":false,"newHandle":"H2"}})"));
    server.send(parse(R"({"goAway":{}})"));
    ASSERT_NE(waitFor<GeminiLiveEvent::GoAway>(), nullptr);
    client->disconnect();
    client->connect(QStringLiteral("KEY"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"),
                    {}, {});
    ASSERT_TRUE(
        test::waitUntil([&] { return server.connections().size() == 2 && !server.framesOfLatest().isEmpty(); }));
    EXPECT_EQ(server.framesOfLatest().front()[QStringLiteral("setup")][QStringLiteral("sessionResumption")],
              QJsonObject({{QStringLiteral("handle"), QStringLiteral("H1")}}));
    client->clearSessionResumption();
    client->connect(QStringLiteral("KEY"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"),
                    {}, {});
    ASSERT_TRUE(
        test::waitUntil([&] { return server.connections().size() == 3 && !server.framesOfLatest().isEmpty(); }));
    EXPECT_EQ(server.framesOfLatest().front()[QStringLiteral("setup")][QStringLiteral("sessionResumption")],
              QJsonObject());
}

TEST_F(GeminiLiveClientTest, FramesWaitForSetupAndFollowTheirGeneration) {
    server.confirmSetup = false;
    client->connect(QStringLiteral("KEY"), QStringLiteral("gemini-2.5-flash-native-audio-preview-09-2025"),
                    QStringLiteral("Charon"), {}, {});
    EXPECT_FALSE(client->sendUserText(QStringLiteral("hello")));
    EXPECT_FALSE(client->sendRealtimeAudio("pcm"));
    const qint64 generation = client->currentConnectionGeneration();
    EXPECT_FALSE(client->isCurrentConnectionGeneration(generation));

    ASSERT_TRUE(test::waitUntil([&] { return !server.framesOfLatest().isEmpty(); }));
    server.send(parse(R"({"setupComplete":{}})"));
    ASSERT_NE(waitFor<GeminiLiveEvent::SetupComplete>(), nullptr);
    EXPECT_TRUE(client->isCurrentConnectionGeneration(generation));

    auto cancelledLater = std::make_shared<EffectCancellationToken>();
    EXPECT_TRUE(client->sendUserText(QStringLiteral("hello")));
    EXPECT_FALSE(client->sendToolResponses({{QStringLiteral("c1"), QStringLiteral("t"), {}}}, nullptr, generation + 1));
    EXPECT_TRUE(client->sendToolResponses({{std::nullopt, QStringLiteral("dropped"), {}}}, cancelledLater, generation));
    cancelledLater->cancel();  // before the outbound job runs: nothing is written
    EXPECT_TRUE(client->sendToolResponses({{QStringLiteral("c2"), QStringLiteral("run"), {{"ok", true}}}}, nullptr,
                                          generation));
    client->sendAudioStreamEnd();
    ASSERT_TRUE(test::waitUntil([&] { return server.framesOfLatest().size() == 4; }));
    test::waitUntil([] { return false; }, 100ms);

    const QList<QJsonObject> frames = server.framesOfLatest();
    ASSERT_EQ(frames.size(), 4);
    EXPECT_EQ(frames[1], parse(R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"hello"}]}],
                                   "turnComplete":true}})"));
    EXPECT_EQ(frames[2], parse(R"({"toolResponse":{"functionResponses":[{"id":"c2","name":"run",
                                   "response":{"ok":true}}]}})"));
    EXPECT_EQ(frames[3], parse(R"({"realtimeInput":{"audioStreamEnd":true}})"));

    client->disconnect();
    EXPECT_FALSE(client->isCurrentConnectionGeneration(generation));
    EXPECT_FALSE(client->isCurrentConnectionGeneration(client->currentConnectionGeneration()));
}

TEST_F(GeminiLiveClientTest, RealtimeTextForTheRealtimeModel) {
    connectReady(QStringLiteral("models/gemini-3.1-flash-live-preview"));
    EXPECT_TRUE(client->sendUserText(QStringLiteral("Say exactly: Ready.")));
    EXPECT_TRUE(client->sendRealtimeVideo("jpg", std::nullopt, nullptr));
    ASSERT_TRUE(test::waitUntil([&] { return server.framesOfLatest().size() == 3; }));
    EXPECT_EQ(server.framesOfLatest()[1], parse(R"({"realtimeInput":{"text":"Say exactly: Ready."}})"));
    EXPECT_EQ(server.framesOfLatest()[2],
              parse(R"({"realtimeInput":{"video":{"data":"anBn","mimeType":"image/jpeg"}}})"));
}

TEST_F(GeminiLiveClientTest, ServerFramesBecomeEventsInOrder) {
    connectReady();
    server.send(parse(R"({
        "usageMetadata":{"totalTokenCount":30,
            "promptTokensDetails":[{"modality":"AUDIO","tokenCount":5},{"modality":"video","tokenCount":2},
                                   {"tokenCount":1},{"modality":"TEXT","tokenCount":1e300}],
            "responseTokensDetails":[{"modality":"AUDIO","tokenCount":7},{"modality":"IMAGE","tokenCount":9}]},
        "serverContent":{"inputTranscription":{"text":""},"outputTranscription":{"text":"Hi"},
            "modelTurn":{"parts":[{"inlineData":{"data":"AAE="}},{"inlineData":{"data":"!!!"}},
                                  {"text":"ignored"},{"inlineData":{"data":"AgM="}}]},
            "turnComplete":true,"interrupted":"yes"}})"));
    server.send(parse(R"({"toolCall":{"functionCalls":[{"args":{}},{"id":"a","name":"one","args":"text"},
                                                        {"id":7,"name":"two","args":{"x":1}}]}})"));
    server.send(parse(R"({"toolCall":{"functionCalls":[{"id":"x"}]}})"));
    server.send(parse(R"({"toolCallCancellation":{"ids":[]}})"));
    server.send(parse(R"({"usageMetadata":{"promptTokensDetails":[]}})"));
    server.sendRaw("not json");
    server.sendRaw(R"({"goAway":{"timeLeft":"5s"}})", true);
    ASSERT_NE(waitFor<GeminiLiveEvent::GoAway>(), nullptr);

    ASSERT_EQ(events.size(), 5u);
    const auto& usage = std::get<GeminiLiveEvent::Usage>(events[0]).usage;
    EXPECT_EQ(usage, (LiveTokenUsage{1, 5, 2, 0, 7, 30}));  // a non-finite count is absent
    const auto& content = std::get<GeminiLiveEvent::ServerContent>(events[1]);
    EXPECT_FALSE(content.inputTranscript.has_value());
    EXPECT_EQ(content.outputTranscript, QStringLiteral("Hi"));
    EXPECT_EQ(content.audio, (QList<QByteArray>{QByteArray("\x00\x01", 2), QByteArray("\x02\x03", 2)}));
    EXPECT_TRUE(content.turnComplete);
    EXPECT_FALSE(content.interrupted);  // a Bool only from a Boolean
    const auto& calls = std::get<GeminiLiveEvent::ToolCall>(events[2]);
    ASSERT_EQ(calls.calls.size(), 2);
    EXPECT_EQ(calls.calls[0].id, QStringLiteral("a"));
    EXPECT_EQ(calls.calls[0].args, QJsonObject());
    EXPECT_FALSE(calls.calls[1].id.has_value());
    EXPECT_EQ(calls.connectionGeneration, client->currentConnectionGeneration());
    EXPECT_TRUE(std::get<GeminiLiveEvent::ToolCallCancellation>(events[3]).ids.isEmpty());
}

// A turn's transcription far longer than anyone says is cut at the turn's bound, however it
// is split, with one log line per speaker; the next turn starts with the whole bound again.
TEST_F(GeminiLiveClientTest, ATurnsTranscriptionIsCutAtItsBound) {
    constexpr qsizetype bound = TranscriptBudget::maximumTurnCharacters;
    QString said;
    while (said.size() < 300'000) said += QStringLiteral("play the next song on the big speaker ");
    said.truncate(300'000);
    // A character outside the basic plane straddles the bound: it is dropped whole.
    QString straddling = said;
    straddling.replace(bound - 1, 2, QStringLiteral("\U0001F600"));
    const struct {
        const char* label;
        const char* key;
        QString text;
        qsizetype chunk;
        QString kept;
    } cases[] = {
        {"the user's words in one message", "inputTranscription", said, said.size(), said.left(bound)},
        {"the user's words in many", "inputTranscription", said, 1000, said.left(bound)},
        {"the model's words in many", "outputTranscription", said, 700, said.left(bound)},
        {"a pair at the bound", "outputTranscription", straddling, said.size(), straddling.left(bound - 1)},
    };
    connectReady();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        events.clear();
        LogCapture logs;
        const auto content = [&](const QString& text) {
            return QJsonObject{{QLatin1String(c.key), QJsonObject{{QStringLiteral("text"), text}}}};
        };
        qsizetype sent = 0;
        for (qsizetype at = 0; at < c.text.size(); at += c.chunk, ++sent)
            server.send(test::FakeLiveServer::serverContent(content(c.text.mid(at, c.chunk))));
        QJsonObject last = content(QStringLiteral("next"));
        last.insert(QStringLiteral("turnComplete"), true);
        server.send(test::FakeLiveServer::serverContent(last));
        QJsonObject nextTurn = content(QStringLiteral("A new turn."));
        nextTurn.insert(QStringLiteral("turnComplete"), true);
        server.send(test::FakeLiveServer::serverContent(nextTurn));
        ASSERT_TRUE(test::waitUntil([&] { return qsizetype(events.size()) == sent + 2; }));

        QString delivered;
        qsizetype passedOn = 0;
        for (qsizetype i = 0; i < sent + 1; ++i) {
            const auto& batch = std::get<GeminiLiveEvent::ServerContent>(events[size_t(i)]);
            const std::optional<QString>& text = QLatin1String(c.key) == QLatin1String("inputTranscription")
                                                     ? batch.inputTranscript
                                                     : batch.outputTranscript;
            if (text) ++passedOn;
            delivered += text.value_or(QString());
        }
        EXPECT_EQ(delivered, c.kept);
        // Nothing after the cut is passed on, not even the turn's last word.
        EXPECT_EQ(passedOn, (c.kept.size() + c.chunk - 1) / c.chunk);
        const auto& next = std::get<GeminiLiveEvent::ServerContent>(events.back());
        EXPECT_EQ(next.inputTranscript.value_or(next.outputTranscript.value_or(QString())),
                  QStringLiteral("A new turn."));
        EXPECT_EQ(logs.lines().filter(QStringLiteral("transcript cut")).size(), 1)
            << logs.lines().join('\n').toStdString();
    }
}

// The call is parsed where it leaves the socket: what the dispatcher gets names its tool,
// or carries the refusal for a name that reaches none.
TEST_F(GeminiLiveClientTest, AToolCallEventCarriesItsResolvedTool) {
    connectReady();
    server.send(parse(R"({"toolCall":{"functionCalls":[
        {"id":"a","name":"canvas_tool","args":{"action":"state"}},
        {"id":"b","name":"frobnicate","args":{}}]}})"));
    server.sendRaw(R"({"goAway":{"timeLeft":"5s"}})", true);
    ASSERT_NE(waitFor<GeminiLiveEvent::GoAway>(), nullptr);
    const GeminiLiveEvent::ToolCall* call = nullptr;
    for (const GeminiLiveEvent::Event& event : events)
        if (const auto* found = std::get_if<GeminiLiveEvent::ToolCall>(&event)) call = found;
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->calls.size(), 2);
    EXPECT_EQ(call->calls[0].name, QStringLiteral("canvas_tool"));
    EXPECT_EQ(call->calls[0].tool, ToolName::canvasState);
    EXPECT_FALSE(call->calls[0].refusal);
    EXPECT_FALSE(call->calls[1].tool);
    EXPECT_EQ(call->calls[1].refusal,
              (QJsonObject{{"error", "Tool frobnicate is not registered in Quillmere's safety policy."}}));
}

TEST_F(GeminiLiveClientTest, ProviderErrorsClose) {
    const struct {
        const char* frame;
        qint64 code;
        const char* description;
    } cases[] = {
        {R"({"error":{"code":500,"message":"Quota exceeded"},"goAway":{}})", 429,
         "Gemini Live quota is exhausted. Check your Google API billing and limits, then retry."},
        {R"({"error":{"code":429}})", 429,
         "Gemini Live quota is exhausted. Check your Google API billing and limits, then retry."},
        {R"({"error":{}})", -3, "The Live service rejected the session or turn."},
        {R"({"error":{"code":1e300,"message":"   "}})", -3, "The Live service rejected the session or turn."},
        {R"({"error":{"code":400,"message":" models/x is not supported "}})", 400, "models/x is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        connectReady();
        const qint64 before = client->currentConnectionGeneration();
        server.sendRaw(c.frame);
        const auto* closed = waitFor<GeminiLiveEvent::Closed>();
        ASSERT_NE(closed, nullptr);
        ASSERT_TRUE(closed->error.has_value());
        EXPECT_EQ(closed->error->domain, QStringLiteral("Quillmere.GeminiLive"));
        EXPECT_EQ(closed->error->code, c.code);
        EXPECT_EQ(closed->error->description, QString::fromUtf8(c.description));
        test::waitUntil([] { return false; }, 50ms);
        EXPECT_EQ(events.size(), 1u);  // nothing else is read from an error frame
        EXPECT_EQ(client->currentConnectionGeneration(), before + 1);
        EXPECT_FALSE(client->isSetupReady());
    }
}

TEST_F(GeminiLiveClientTest, DroppedConnectionAndQuotaCloseReason) {
    connectReady();
    server.drop();
    const auto* dropped = waitFor<GeminiLiveEvent::Closed>();
    ASSERT_NE(dropped, nullptr);
    ASSERT_TRUE(dropped->error.has_value());
    EXPECT_NE(dropped->error->domain, QStringLiteral("Quillmere.GeminiLive"));

    connectReady();
    server.close(1011, QStringLiteral("RESOURCE_EXHAUSTED: try later"));
    const auto* quota = waitFor<GeminiLiveEvent::Closed>();
    ASSERT_NE(quota, nullptr);
    ASSERT_TRUE(quota->error.has_value());
    EXPECT_TRUE(quota->error->isClientError(429));

    connectReady();
    server.close(1000, QStringLiteral("bye"));
    const auto* clean = waitFor<GeminiLiveEvent::Closed>();
    ASSERT_NE(clean, nullptr);
    EXPECT_FALSE(clean->error.has_value());
}

TEST_F(GeminiLiveClientTest, ReplacedConnectionsAndDisconnectDeliverNothing) {
    connectReady();
    client->connect(QStringLiteral("KEY"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"),
                    {}, {});
    ASSERT_NE(waitFor<GeminiLiveEvent::SetupComplete>(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return server.connections().front()->closedByClient; }));
    EXPECT_EQ(server.connections().front()->clientCloseCode, 1000);
    events.clear();
    client->disconnect();
    server.drop();
    test::waitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(events.empty());
}

TEST_F(GeminiLiveClientTest, SetupThatNeverCompletesClosesAfterFifteenSeconds) {
    server.confirmSetup = false;
    client->connect(QStringLiteral("KEY"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"),
                    {}, {});
    ASSERT_TRUE(test::waitUntil([&] { return !server.framesOfLatest().isEmpty(); }));
    clock.advance(14s);
    test::waitUntil([] { return false; }, 20ms);
    EXPECT_TRUE(events.empty());
    clock.advance(1s);
    const auto* closed = waitFor<GeminiLiveEvent::Closed>();
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(closed->error.has_value());
    EXPECT_EQ(closed->error->code, -4);
    EXPECT_EQ(closed->error->description, QStringLiteral("The Live session did not finish starting."));
}

TEST_F(GeminiLiveClientTest, TheKeyIsEncodedInTheAddressAndNeverLogged) {
    const QString key = QStringLiteral("AIza-s3cr3t&x=1 /#?");
    LogCapture logs;
    QStringList errors;
    client->onEvent = [&](const GeminiLiveEvent::Event& event) {
        if (const auto* closed = std::get_if<GeminiLiveEvent::Closed>(&event))
            errors.append(closed->error ? closed->error->description : QString());
        events.push_back(event);
    };
    client->connect(key, QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"), {}, {});
    ASSERT_NE(waitFor<GeminiLiveEvent::SetupComplete>(), nullptr);
    EXPECT_EQ(
        QUrlQuery(server.connections().back()->requestUrl).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded),
        key);
    client->sendUserText(QStringLiteral("hi"));
    // The service quotes the key back, raw and as the address spelled it.
    const QString encodedKey =
        QUrlQuery(server.connections().back()->requestUrl).queryItemValue(QStringLiteral("key"), QUrl::FullyEncoded);
    server.send(QJsonObject{
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 400},
                                              {QStringLiteral("message"), QStringLiteral("API key not valid: ") + key +
                                                                              QStringLiteral(" (from ?key=") +
                                                                              encodedKey + QStringLiteral(")")}}}});
    const auto* rejected = waitFor<GeminiLiveEvent::Closed>();
    ASSERT_NE(rejected, nullptr);
    ASSERT_TRUE(rejected->error.has_value());
    EXPECT_EQ(rejected->error->description, QStringLiteral("API key not valid: <redacted> (from ?key=<redacted>)"));
    server.drop();

    // A server that cannot be reached at all.
    auto unreachable =
        GeminiLiveClient::create(clock, GenerativeLanguageEndpoint{QUrl(QStringLiteral("https://127.0.0.1:1"))});
    unreachable->onEvent = [&](const GeminiLiveEvent::Event& event) {
        if (const auto* closed = std::get_if<GeminiLiveEvent::Closed>(&event))
            errors.append(closed->error ? closed->error->description : QString());
    };
    unreachable->connect(key, QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"), {}, {});
    ASSERT_TRUE(test::waitUntil([&] { return errors.size() == 2; }));
    for (const QString& text : logs.lines() + errors) {
        EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t").toUtf8().toPercentEncoding())) << text.toStdString();
    }
}

// A message over the cap closes the connection with a clear error; one at the cap passes.
TEST_F(GeminiLiveClientTest, AMessageOverTheSizeCapClosesTheConnection) {
    connectReady();
    const QString atCap = QStringLiteral(R"({"serverContent":{"outputTranscription":{"text":"%1"}}})");
    const qsizetype padding = GeminiLiveSocket::incomingMessageMaxBytes - (atCap.size() - 2);
    server.sendRaw(atCap.arg(QString(padding, u'a')).toUtf8());
    const auto* content = waitFor<GeminiLiveEvent::ServerContent>();
    ASSERT_NE(content, nullptr);
    // The message arrives; of a transcript this long, only a turn's worth is passed on.
    ASSERT_TRUE(content->outputTranscript.has_value());
    EXPECT_EQ(*content->outputTranscript, QString(TranscriptBudget::maximumTurnCharacters, u'a'));
    events.clear();

    server.sendRaw(QByteArray(GeminiLiveSocket::incomingMessageMaxBytes + 1, 'a'));
    const auto* closed = waitFor<GeminiLiveEvent::Closed>();
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(closed->error.has_value());
    EXPECT_EQ(closed->error->code, 1009);
    EXPECT_EQ(closed->error->description,
              QStringLiteral("A Live message was larger than 16 MB, so the connection was closed."));
    EXPECT_FALSE(client->isSetupReady());
}

// A web-socket peer on plain TCP that answers the handshake, then sends data frames
// as the test scripts: one frame past the cap, or a fragmented text message that
// never ends, paced so the stream stops only when the client hangs up.
class RawFrameServer {
public:
    enum class Script { oversizedFrame, endlessFragments };

    explicit RawFrameServer(Script script) : m_script(script) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(m_server.serverPort())); }
    qint64 sentBytes = 0;
    bool clientGone = false;

    static constexpr qint64 fragmentBytes = 1024 * 1024;
    // Far past the cap: reaching it means the client never stopped reading.
    static constexpr qint64 streamLimit = 4 * GeminiLiveSocket::incomingMessageMaxBytes;

private:
    static QByteArray header(quint8 first, quint64 length) {
        QByteArray bytes;
        bytes.append(char(first));
        bytes.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8) bytes.append(char((length >> shift) & 0xff));
        return bytes;
    }

    void accept() {
        m_socket = m_server.nextPendingConnection();
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { readHandshake(); });
        QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [this] { feed(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { clientGone = true; });
    }

    void readHandshake() {
        m_request += m_socket->readAll();
        if (m_answered || !m_request.contains("\r\n\r\n")) return;
        m_answered = true;
        QByteArray key;
        for (const QByteArray& line : m_request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        m_socket->write(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept + "\r\n\r\n");
        feed();
    }

    void feed() {
        if (!m_answered || clientGone || m_socket->state() != QAbstractSocket::ConnectedState) return;
        while (m_socket->bytesToWrite() < 2 * fragmentBytes && sentBytes < streamLimit) {
            QByteArray frame;
            if (m_script == Script::oversizedFrame) {
                if (sentBytes > 0) return;
                frame = header(0x82, quint64(GeminiLiveSocket::incomingMessageMaxBytes) + 1);
                frame.append(QByteArray(fragmentBytes, 'a'));  // the rest never comes
            } else {
                frame = header(sentBytes == 0 ? 0x01 : 0x00, fragmentBytes);  // never the final fragment
                frame.append(QByteArray(fragmentBytes, 'a'));
            }
            m_socket->write(frame);
            sentBytes += frame.size();
        }
    }

    Script m_script;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_request;
    bool m_answered = false;
};

TEST(WebSocketGeminiLiveSocketTest, AFrameOrAnEndlessMessagePastTheCapEndsTheConnection) {
    for (const auto script : {RawFrameServer::Script::oversizedFrame, RawFrameServer::Script::endlessFragments}) {
        SCOPED_TRACE(int(script));
        RawFrameServer server(script);
        WebSocketGeminiLiveSocket socket(server.url());
        std::optional<GeminiLiveSocket::Received> received;
        socket.resume();
        socket.receive([&](GeminiLiveSocket::Received next) { received = std::move(next); });
        ASSERT_TRUE(test::waitUntil([&] { return received.has_value(); }, 60s));
        const auto* end = std::get_if<std::optional<GeminiLiveError>>(&*received);
        ASSERT_NE(end, nullptr) << "a message was delivered";
        ASSERT_TRUE(end->has_value());
        EXPECT_EQ((*end)->code, 1009);
        EXPECT_EQ((*end)->description,
                  QStringLiteral("A Live message was larger than 16 MB, so the connection was closed."));
        EXPECT_TRUE(test::waitUntil([&] { return server.clientGone; }));
        EXPECT_LT(server.sentBytes, RawFrameServer::streamLimit);
    }
}

// The test's own socket: receives are armed and answered by hand.
class ScriptedLiveSocket final : public GeminiLiveSocket {
public:
    int closeCode() const override { return 0; }
    std::optional<QByteArray> closeReason() const override { return std::nullopt; }
    void resume() override {}
    void cancel(int, const std::optional<QByteArray>&) override {}
    void send(const QByteArray&, std::function<void(std::optional<GeminiLiveError>)>) override {}
    void receive(std::function<void(Received)> completion) override { waiting = std::move(completion); }

    void deliver(const QByteArray& data) {
        ASSERT_TRUE(waiting);
        std::exchange(waiting, {})(Message{data, true});
    }

    std::function<void(Received)> waiting;
};

// A big message is parsed away from the main thread: the next message is not taken
// until it is done, so events keep the order of the messages.
TEST(GeminiLiveClientLargeMessages, AreParsedOffTheMainThreadInOrder) {
    ManualClock clock;
    auto socket = std::make_shared<ScriptedLiveSocket>();
    auto client =
        GeminiLiveClient::create(clock, GenerativeLanguageEndpoint{QUrl(QStringLiteral("https://127.0.0.1:1"))},
                                 [socket](const QUrl&) { return socket; });
    std::vector<GeminiLiveEvent::Event> events;
    client->onEvent = [&](const GeminiLiveEvent::Event& event) { events.push_back(event); };
    client->connect(QStringLiteral("KEY"), QStringLiteral("gemini-3.1-flash-live-preview"), QStringLiteral("Charon"),
                    {}, {});
    const auto transcript = [](const char* speaker, const QString& text) {
        return QJsonDocument(
                   QJsonObject{{QStringLiteral("serverContent"),
                                QJsonObject{{QLatin1String(speaker), QJsonObject{{QStringLiteral("text"), text}}}}}})
            .toJson(QJsonDocument::Compact);
    };

    socket->deliver(R"({"setupComplete":{}})");
    EXPECT_TRUE(socket->waiting) << "a small message is parsed at once";
    const QString big(GeminiLiveClient::offMainThreadParseBytes, u'b');
    socket->deliver(transcript("inputTranscription", big));
    EXPECT_FALSE(socket->waiting) << "a big message was parsed in the call that delivered it";
    ASSERT_TRUE(test::waitUntil([&] { return bool(socket->waiting); }));
    socket->deliver(transcript("outputTranscription", QStringLiteral("after")));
    ASSERT_TRUE(test::waitUntil([&] { return events.size() == 3; }));
    EXPECT_TRUE(std::holds_alternative<GeminiLiveEvent::SetupComplete>(events[0]));
    // Far past what a turn's transcription keeps: only its head comes through.
    EXPECT_EQ(std::get<GeminiLiveEvent::ServerContent>(events[1]).inputTranscript,
              big.left(TranscriptBudget::maximumTurnCharacters));
    EXPECT_EQ(std::get<GeminiLiveEvent::ServerContent>(events[2]).outputTranscript, QStringLiteral("after"));
}

TEST(GeminiLiveClientPolicy, CloseReasonClassesAndQuotaWords) {
    const struct {
        const char* reason;
        const char* expected;
    } cases[] = {
        {"", "none"},
        {"Quota exceeded", "quota"},
        {"RESOURCE_EXHAUSTED", "quota"},
        {"Internal error", "internal"},
        {"Invalid argument", "invalid_request"},
        {"Deadline expired", "deadline"},
        {"Service Unavailable", "unavailable"},
        {"API key not valid", "auth"},
        {"bye", "other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeminiLiveClient::closeReasonClass(QString::fromUtf8(c.reason)), QString::fromUtf8(c.expected))
            << c.reason;
    EXPECT_TRUE(GeminiLiveClient::reasonIndicatesQuota(QStringLiteral("Too Many Requests")));
    EXPECT_TRUE(GeminiLiveClient::reasonIndicatesQuota(QStringLiteral("rate limit hit")));
    EXPECT_FALSE(GeminiLiveClient::reasonIndicatesQuota(QStringLiteral("exhausted")));
    EXPECT_EQ(GeminiLiveClient::modelPath(QStringLiteral("models/m")), QStringLiteral("models/m"));
}

}  // namespace
}  // namespace qm::geminiliveclienttests
