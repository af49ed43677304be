#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Remote/Uploads/RemoteTranscriber.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Support/TlsTestIdentity.h"

namespace qm::remotetranscribertests {
namespace {

using Request = test::FakeModelServer::Request;
using Response = test::FakeModelServer::Response;

const QString kKey = QStringLiteral("AIza-voice-key");
const QString kSilent = QStringLiteral("The voice message was silent.");
const QStringList kModels{QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-flash-latest"),
                          QStringLiteral("gemini-2.5-flash-lite")};

// An answer whose first candidate carries these parts.
Response answerWith(const QJsonArray& parts) {
    const QJsonObject candidate{{QStringLiteral("content"), QJsonObject{{QStringLiteral("parts"), parts}}}};
    return test::FakeModelServer::json(200, QJsonObject{{QStringLiteral("candidates"), QJsonArray{candidate}}});
}

Response saying(const QString& text) { return answerWith(QJsonArray{QJsonObject{{QStringLiteral("text"), text}}}); }

class RemoteTranscriberTest : public ::testing::Test {
protected:
    RemoteTranscriberTest() : server(identity), trust(identity.certificate) {}

    void TearDown() override {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // A voice message where the upload store keeps one: root/id/name.
    QString voiceFile(const QByteArray& bytes, const QString& name = QStringLiteral("voice.m4a")) {
        const QString folder = dir.path() + QStringLiteral("/RemoteUploads/ID");
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // Answers each model by name; a model left out answers 500.
    void answer(QHash<QString, Response> byModel) {
        server.handler = [byModel](const Request& request) {
            return std::optional(byModel.value(request.model(), Response{500, "{}", {}}));
        };
    }
    QStringList askedModels() const {
        QStringList models;
        for (const Request& request : server.requests()) models.append(request.model());
        return models;
    }
    std::expected<QString, RemoteTranscriberFailure> transcribeFile(const QString& path,
                                                                    std::optional<QString> key = kKey) {
        return QCoro::waitFor(
            RemoteTranscriber::transcribe(path, QStringLiteral("audio/mp4"), std::move(key), endpoint(), clock));
    }
    GenerativeLanguageEndpoint endpoint() const { return {QUrl(server.baseUrl())}; }
    QString messageOf(const std::expected<QString, RemoteTranscriberFailure>& result) const {
        return result ? QStringLiteral("<text: ") + *result + u'>' : result.error().message;
    }

    QTemporaryDir dir;
    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeModelServer server;
    test::ScopedTrust trust;
    ManualClock clock;
};

TEST_F(RemoteTranscriberTest, TheNextModelAnswersWhenTheFirstIsGone) {
    answer({{kModels[0], Response{404, "{}", {}}}, {kModels[1], saying(QStringLiteral(" hello \n"))}});
    const QByteArray audio("\x00\x01voice\xff", 8);
    const test::CategoryLog log("com.quillmere.app.remote-transcriber");
    const auto result = transcribeFile(voiceFile(audio));
    // What is logged names models and outcomes, never the key, the file or the words.
    ASSERT_FALSE(log.messages().isEmpty());
    for (const QString& message : log.messages()) {
        EXPECT_FALSE(message.contains(kKey) || message.contains(QStringLiteral("hello")) ||
                     message.contains(QStringLiteral("voice.m4a")))
            << qPrintable(message);
    }
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_EQ(*result, QStringLiteral("hello"));
    EXPECT_EQ(askedModels(), kModels.first(2));

    const Request& request = server.requests().at(1);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path(), QStringLiteral("/v1beta/models/gemini-flash-latest:generateContent"));
    EXPECT_EQ(request.headers.value("x-goog-api-key"), kKey.toUtf8());
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
    // The key travels in the header alone.
    EXPECT_FALSE(request.target.contains(kKey.toUtf8()));
    EXPECT_FALSE(request.body.contains(kKey.toUtf8()));

    const QJsonObject body = request.json();
    const QJsonArray contents = body.value(QStringLiteral("contents")).toArray();
    ASSERT_EQ(contents.size(), 1);
    EXPECT_EQ(contents[0][QStringLiteral("role")].toString(), QStringLiteral("user"));
    const QJsonArray parts = contents[0][QStringLiteral("parts")].toArray();
    ASSERT_EQ(parts.size(), 2);
    const QJsonObject inlineData = parts[0][QStringLiteral("inline_data")].toObject();
    EXPECT_EQ(inlineData.value(QStringLiteral("mime_type")).toString(), QStringLiteral("audio/mp4"));
    EXPECT_EQ(inlineData.value(QStringLiteral("data")).toString(), QString::fromLatin1(audio.toBase64()));
    EXPECT_EQ(parts[1][QStringLiteral("text")].toString(),
              QStringLiteral("Transcribe this voice message exactly as spoken, in the language it was spoken in. "
                             "Return only the words, with no notes or translation."));
    const QJsonValue temperature = body.value(QStringLiteral("generationConfig"))[QStringLiteral("temperature")];
    EXPECT_TRUE(temperature.isDouble() && temperature.toDouble() == 0.0);
    EXPECT_TRUE(request.body.contains("\"temperature\":0}")) << request.body.right(80).toStdString();
    // The file stays where the store put it.
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/RemoteUploads/ID/voice.m4a")));
}

TEST_F(RemoteTranscriberTest, AnswersAreReadPartByPart) {
    struct Case {
        const char* label;
        QList<Response> answers;  // one per model, in order
        QString expected;         // the text, or the failure's message
        bool text;
        int requests;
    };
    const Response textless = answerWith(QJsonArray{QJsonObject{{QStringLiteral("inline_data"), QJsonObject()}}});
    const Response noCandidates = test::FakeModelServer::json(200, QJsonObject{{QStringLiteral("usage"), 1}});
    const Response status500{500, "{}", {}};
    const Case cases[] = {
        {"two text parts joined, a part without text skipped",
         {answerWith(QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("  Hello, ")}},
                                QJsonObject{{QStringLiteral("thought"), true}},
                                QJsonObject{{QStringLiteral("text"), QStringLiteral("world.\n")}}})},
         QStringLiteral("Hello, world."),
         true,
         1},
        {"whitespace is silent, the next model answers",
         {saying(QStringLiteral(" \n\t ")), saying(QStringLiteral("Привет"))},
         QString::fromUtf8("Привет"),
         true,
         2},
        {"silent everywhere", {noCandidates, textless, saying(QString())}, kSilent, false, 3},
        {"every model fails: the last failure is told",
         {status500, status500, status500},
         QStringLiteral("Gemini couldn't transcribe it (500)."),
         false,
         3},
        {"the last model's status wins over an earlier silence",
         {noCandidates, status500, Response{429, "{}", {}}},
         QStringLiteral("Gemini couldn't transcribe it (429)."),
         false,
         3},
        {"a body that is not JSON is passed over",
         {Response{200, "not json", {}}, saying(QStringLiteral("ok"))},
         QStringLiteral("ok"),
         true,
         2},
    };
    const QString path = voiceFile("audio");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = server.requests().size();
        QList<Response> answers = c.answers;
        server.handler = [answers, before, this](const Request&) {
            const qsizetype turn = qsizetype(server.requests().size() - before) - 1;
            return std::optional(answers.value(turn, Response{500, "{}", {}}));
        };
        const QString expected = c.text ? QStringLiteral("<text: ") + c.expected + u'>' : c.expected;
        EXPECT_EQ(messageOf(transcribeFile(path)), expected);
        EXPECT_EQ(server.requests().size() - before, std::size_t(c.requests));
    }
}

TEST_F(RemoteTranscriberTest, WithoutAKeyNothingIsRead) {
    const QString missing =
        QStringLiteral("Quillmere on your computer needs its Gemini key to understand voice messages.");
    const QString path = voiceFile("audio");
    for (const std::optional<QString>& key :
         {std::optional<QString>(), std::optional(QString()), std::optional(QStringLiteral("  "))}) {
        EXPECT_EQ(messageOf(transcribeFile(path, key)), missing);
        EXPECT_EQ(messageOf(QCoro::waitFor(RemoteTranscriber::transcribe(
                      QByteArray("audio"), QStringLiteral("audio/mp4"), key.value_or(QString()), endpoint(), clock))),
                  missing);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteTranscriberTest, EighteenMebibytesAreSentAndNotAByteMore) {
    answer({{kModels[0], saying(QStringLiteral("long"))}});
    const QString path = voiceFile({});
    // Sparse: the size is what counts.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), RemoteTranscriber::maximumBytes + 1), 0);
    EXPECT_EQ(messageOf(transcribeFile(path)), QStringLiteral("That voice message is too long."));
    EXPECT_TRUE(server.requests().empty());

    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), RemoteTranscriber::maximumBytes), 0);
    EXPECT_EQ(messageOf(transcribeFile(path)), QStringLiteral("<text: long>"));
    ASSERT_EQ(server.requests().size(), 1u);
    const QJsonObject inlineData =
        server.requests()[0]
            .json()[QStringLiteral("contents")][0][QStringLiteral("parts")][0][QStringLiteral("inline_data")]
            .toObject();
    EXPECT_EQ(inlineData.value(QStringLiteral("data")).toString().size(), RemoteTranscriber::maximumBytes / 3 * 4);
}

TEST_F(RemoteTranscriberTest, OnlyARegularFileIsRead) {
    answer({{kModels[0], saying(QStringLiteral("should not be asked"))}});
    const QString target = voiceFile("elsewhere", QStringLiteral("target.m4a"));
    const QString link = dir.path() + QStringLiteral("/RemoteUploads/ID/link.m4a");
    ASSERT_TRUE(QFile::link(target, link));
    const QString fifo = dir.path() + QStringLiteral("/RemoteUploads/ID/fifo.m4a");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkedFolder = dir.path() + QStringLiteral("/RemoteUploads/LINKED");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/RemoteUploads/ID"), linkedFolder));

    for (const QString& path : {link, fifo, linkedFolder + QStringLiteral("/target.m4a"),
                                dir.path() + QStringLiteral("/RemoteUploads/ID/absent.m4a")}) {
        const auto result = transcribeFile(path);
        EXPECT_FALSE(result) << qPrintable(path);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteTranscriberTest, AnUnreachableServiceIsTriedOncePerModel) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const GenerativeLanguageEndpoint nowhere{QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port))};
    const auto result = QCoro::waitFor(
        RemoteTranscriber::transcribe(QByteArray("audio"), QStringLiteral("audio/mp4"), kKey, nowhere, clock));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.isEmpty());
    EXPECT_FALSE(result.error().message.contains(kKey));
    EXPECT_FALSE(result.error().message.startsWith(QStringLiteral("Gemini couldn't")));
}

}  // namespace
}  // namespace qm::remotetranscribertests
