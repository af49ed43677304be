#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "App/Remote/RemoteBridgeFixture.h"
#include "App/Shell/ApiKeyService.h"
#include "Canvas/Store/CanvasPresentationSwitcher.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Support/FakeModelServer.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Support/TlsTestIdentity.h"

namespace qm::remotebridgesendtests {
namespace {

using test::PhoneSimulator;
using Request = test::FakeModelServer::Request;
using Response = test::FakeModelServer::Response;

const QString kKey = QStringLiteral("AIza-phone-key");
const QString kVoice = QStringLiteral("0B8E3C52-6F0D-4B9A-9D3E-0C1A2B3C4D5E");
const QString kNotes = QStringLiteral("1C9F4D63-7A1E-4CAB-8E4F-1D2B3C4D5E6F");
const QString kUnfinished = QStringLiteral("A file didn't finish uploading. Send it again.");

Response saying(const QString& text) {
    const QJsonObject part{{QStringLiteral("text"), text}};
    const QJsonObject candidate{{QStringLiteral("content"), QJsonObject{{QStringLiteral("parts"), QJsonArray{part}}}}};
    return test::FakeModelServer::json(200, QJsonObject{{QStringLiteral("candidates"), QJsonArray{candidate}}});
}

// The bridge on a Gemini faked over loopback TLS, with the user's key stored, and a
// card shown as a scripted native chat.
class RemoteBridgeSendTest : public test::RemoteBridgeFixture {
protected:
    RemoteBridgeSendTest() : model(identity), trust(identity.certificate) {
        generativeLanguageEndpoint = GenerativeLanguageEndpoint{QUrl(model.baseUrl())};
    }

    void SetUp() override {
        test::RemoteBridgeFixture::SetUp();
        ASSERT_TRUE(app->apiKeys().updateAPIKey(kKey));
        setReady();
        chats.install(app->chats());
        card = addAgent(AgentKind::codex, QStringLiteral("api"), TerminalPresentationMode::tui);
        ASSERT_EQ(chats.made.size(), 1);
    }

    void TearDown() override {
        test::RemoteBridgeFixture::TearDown();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Answers each model by name; a model left out answers 500.
    void answer(QHash<QString, Response> byModel) {
        model.handler = [byModel](const Request& request) {
            return std::optional(byModel.value(request.model(), Response{500, "{}", {}}));
        };
    }

    // The first `sent` of `count` pieces of `bytes`, each its own base64; the last answer.
    RemoteResponse upload(PhoneSimulator& phone, const QString& id, const QString& name, const QString& mimeType,
                          const QByteArray& bytes, int count, int sent = -1) {
        const qsizetype size = (bytes.size() + count - 1) / count;
        RemoteResponse last;
        for (int index = 0; index < (sent < 0 ? count : sent); ++index) {
            last = ask(phone, RemoteOp::upload,
                       {.uploadId = id,
                        .fileName = name,
                        .mimeType = mimeType,
                        .chunkIndex = index,
                        .chunkCount = count,
                        .data = QString::fromLatin1(bytes.mid(index * size, size).toBase64())});
            EXPECT_TRUE(last.ok) << qPrintable(last.error.value_or(QString()));
        }
        return last;
    }

    RemoteArgs voiceMessage(const QStringList& attachments, const QString& text = {}) const {
        return RemoteArgs{
            .sessionId = idText(card.id), .text = text, .attachmentIds = attachments, .voiceMessage = true};
    }

    // What reached the models' generateContent, in order; the key service lists the models too.
    std::vector<Request> transcriptions() const {
        std::vector<Request> asked;
        for (const Request& request : model.requests()) {
            if (request.path().endsWith(QStringLiteral(":generateContent"))) asked.push_back(request);
        }
        return asked;
    }

    test::ScriptedAgentChatSession& chat() { return *chats.made.first(); }
    QStringList attached() {
        QStringList paths;
        for (const AgentChatAttachment& attachment : chat().attachments()) paths.append(attachment.path);
        return paths;
    }

    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer model;
    test::ScopedTrust trust;
    test::ScriptedChatFactory chats;
    CanvasNode card;
};

TEST_F(RemoteBridgeSendTest, AVoiceMessageIsDeliveredAsItsWordsThenTheTypedText) {
    answer({{QStringLiteral("gemini-2.5-flash"), Response{404, "{}", {}}},
            {QStringLiteral("gemini-flash-latest"), saying(QStringLiteral(" hello "))}});
    PhoneSimulator& phone = connectPhone();

    // An upload answers its identifier only with its last piece.
    const QByteArray audio("\x00\x01voice\xff-recording", 18);
    const RemoteResponse first =
        upload(phone, kVoice, QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"), audio, 2, 1);
    EXPECT_FALSE(first.attachmentId);
    const RemoteResponse last = ask(phone, RemoteOp::upload,
                                    {.uploadId = kVoice,
                                     .fileName = QStringLiteral("voice.m4a"),
                                     .mimeType = QStringLiteral("audio/mp4"),
                                     .chunkIndex = 1,
                                     .chunkCount = 2,
                                     .data = QString::fromLatin1(audio.mid(9).toBase64())});
    ASSERT_TRUE(last.ok) << qPrintable(last.error.value_or(QString()));
    EXPECT_EQ(last.attachmentId, kVoice);

    const RemoteResponse sent = ask(phone, RemoteOp::send, voiceMessage({kVoice}, QStringLiteral("  look\n")));
    ASSERT_TRUE(sent.ok) << qPrintable(sent.error.value_or(QString()));
    EXPECT_EQ(sent.text, QStringLiteral("hello"));
    EXPECT_EQ(sent.outcome, QStringLiteral("delivered"));
    EXPECT_TRUE(sent.snapshot);
    EXPECT_EQ(chat().sent, QStringList{QStringLiteral("hello\nlook")});
    // The recording became words: nothing of it is attached.
    EXPECT_TRUE(attached().isEmpty());

    // The model heard the whole recording, put together from its pieces, and the key in its header.
    const std::vector<Request> asked = transcriptions();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(0).model(), QStringLiteral("gemini-2.5-flash"));
    const Request& heard = asked.at(1);
    EXPECT_EQ(heard.headers.value("x-goog-api-key"), kKey.toUtf8());
    const QJsonArray parts = heard.json()[QStringLiteral("contents")][0][QStringLiteral("parts")].toArray();
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(parts[0][QStringLiteral("inline_data")][QStringLiteral("data")].toString(),
              QString::fromLatin1(audio.toBase64()));
}

TEST_F(RemoteBridgeSendTest, ASilentVoiceMessageSendsNothing) {
    // Silence is the transcriber's failure, so it is reported as such rather than as an
    // empty message.
    answer({{QStringLiteral("gemini-2.5-flash"), saying(QString())},
            {QStringLiteral("gemini-flash-latest"), saying(QStringLiteral("  \n"))},
            {QStringLiteral("gemini-2.5-flash-lite"), saying(QString())}});
    PhoneSimulator& phone = connectPhone();
    ASSERT_EQ(upload(phone, kVoice, QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"), "quiet", 1).attachmentId,
              kVoice);

    const RemoteResponse refused = ask(phone, RemoteOp::send, voiceMessage({kVoice}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("Couldn't understand the voice message: The voice message was silent."));
    EXPECT_FALSE(refused.text);
    EXPECT_EQ(transcriptions().size(), 3);
    EXPECT_TRUE(chat().sent.isEmpty());
    EXPECT_TRUE(attached().isEmpty());
}

TEST_F(RemoteBridgeSendTest, AFileStillArrivingStopsTheMessageBeforeAnythingIsDelivered) {
    PhoneSimulator& phone = connectPhone();
    ASSERT_EQ(upload(phone, kNotes, QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "notes", 1).attachmentId,
              kNotes);
    EXPECT_FALSE(upload(phone, kVoice, QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"), "two halves", 2, 1)
                     .attachmentId);

    for (const QStringList& attachments : {QStringList{kNotes, kVoice}, QStringList{kVoice, kNotes}}) {
        const RemoteResponse refused = ask(phone, RemoteOp::send, voiceMessage(attachments, QStringLiteral("look")));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, kUnfinished);
    }
    EXPECT_TRUE(transcriptions().empty());
    EXPECT_TRUE(chat().sent.isEmpty());
    EXPECT_TRUE(attached().isEmpty());

    // The finished file alone goes as it is.
    const RemoteResponse sent =
        ask(phone, RemoteOp::send, {.sessionId = idText(card.id), .attachmentIds = QStringList{kNotes}});
    ASSERT_TRUE(sent.ok) << qPrintable(sent.error.value_or(QString()));
    EXPECT_FALSE(sent.text);
    EXPECT_EQ(chat().sent, QStringList{QStringLiteral("Here are the files.")});
    ASSERT_EQ(attached().size(), 1);
    EXPECT_TRUE(attached().first().endsWith(QStringLiteral("/notes.txt")));
}

TEST_F(RemoteBridgeSendTest, UploadPiecesAreRefusedWithTheStoresWords) {
    PhoneSimulator& phone = connectPhone();
    const QString piece = QString::fromLatin1(QByteArray("abc").toBase64());
    const QString invalidPiece = QStringLiteral("That file piece isn't valid.");
    struct Case {
        const char* label;
        RemoteArgs args;
        QString error;
    };
    const std::vector<Case> cases = {
        {"no chunkIndex",
         {.uploadId = kNotes, .fileName = QStringLiteral("a.txt"), .chunkCount = 1, .data = piece},
         invalidPiece},
        {"no chunkCount",
         {.uploadId = kNotes, .fileName = QStringLiteral("a.txt"), .chunkIndex = 0, .data = piece},
         invalidPiece},
        {"index past the count",
         {.uploadId = kNotes, .fileName = QStringLiteral("a.txt"), .chunkIndex = 2, .chunkCount = 2, .data = piece},
         invalidPiece},
        {"no uploadId",
         {.fileName = QStringLiteral("a.txt"), .chunkIndex = 0, .chunkCount = 1, .data = piece},
         QStringLiteral("That upload id isn't valid.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RemoteResponse refused = ask(phone, RemoteOp::upload, c.args);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, c.error);
        EXPECT_FALSE(refused.attachmentId);
    }
    // None of them left a file to send.
    EXPECT_EQ(ask(phone, RemoteOp::send, {.sessionId = idText(card.id), .attachmentIds = QStringList{kNotes}}).error,
              kUnfinished);
}

TEST_F(RemoteBridgeSendTest, ASwitchThatWaitsIsAnsweredAsDeferredWithWhatItWaitsFor) {
    // A follow-up still waiting to go keeps the chat in place.
    AgentChatContinuity continuity;
    continuity.queue.enqueue(AgentChatQueuedFollowUp{.id = QStringLiteral("q1"), .text = QStringLiteral("then")});
    chat().setContinuity(continuity);
    PhoneSimulator& phone = connectPhone();

    const RemoteResponse deferred = ask(phone, RemoteOp::setPresentation,
                                        {.sessionId = idText(card.id), .presentation = RemotePresentation::terminal});
    ASSERT_TRUE(deferred.ok) << qPrintable(deferred.error.value_or(QString()));
    EXPECT_TRUE(deferred.snapshot);
    EXPECT_EQ(deferred.outcome, QStringLiteral("deferred"));
    EXPECT_EQ(deferred.text, QStringLiteral("Switches to terminal view when Codex has sent your queued follow-ups."));
    EXPECT_EQ(app->canvas().node(card.id)->presentation, TerminalPresentationMode::tui);
    EXPECT_EQ(app->canvas().presentations().pendingPresentation(card.id), TerminalPresentationMode::terminal);
}

TEST_F(RemoteBridgeSendTest, NewChatAndSwitchWorkspaceAnswerWithTheNewSnapshot) {
    PhoneSimulator& phone = connectPhone();
    const int restarts = int(chat().restarts.size());
    const RemoteResponse fresh = ask(phone, RemoteOp::newChat, {.sessionId = idText(card.id)});
    ASSERT_TRUE(fresh.ok) << qPrintable(fresh.error.value_or(QString()));
    EXPECT_TRUE(fresh.snapshot);
    EXPECT_TRUE(waitAdvancing([&] { return int(chat().restarts.size()) > restarts; }));

    QDir().mkpath(home.filePath(QStringLiteral("a")));
    QDir().mkpath(home.filePath(QStringLiteral("b")));
    const auto a = app->workspaces().create(home.filePath(QStringLiteral("a")));
    const auto b = app->workspaces().create(home.filePath(QStringLiteral("b")));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(app->workspaces().activate(a->id));
    // Also to the workspace already active.
    for (int twice = 0; twice < 2; ++twice) {
        SCOPED_TRACE(twice);
        const RemoteResponse switched = ask(phone, RemoteOp::switchWorkspace, {.workspaceId = idText(b->id)});
        ASSERT_TRUE(switched.ok) << qPrintable(switched.error.value_or(QString()));
        EXPECT_TRUE(switched.snapshot);
        EXPECT_EQ(app->workspaces().activeWorkspaceID(), b->id);
    }
}

}  // namespace
}  // namespace qm::remotebridgesendtests
