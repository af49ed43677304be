#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "Support/LoopbackHttpRequest.h"
#include "Voice/Speech/SpeechModelStore.h"

namespace qm::speechmodelstoretests {
namespace {

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// The hub's `resolve` answers on loopback: a HEAD gives each file's ETag (SHA-256 for the
// weights, the git blob hash for the rest), size and commit; a GET its bytes, from a Range's
// start when asked. It can cut the weights' first transfer short, or send bytes its ETag
// does not name.
class LoopbackHub {
public:
    LoopbackHub() {
        for (const QString& name : SpeechModelStore::modelFiles())
            m_files.insert(name, name == QLatin1String("model.safetensors")
                                     ? QByteArray(3'000'000, 'w')
                                     : ("{\"file\": \"" + name.toUtf8() + "\"}"));
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    while (auto request = test::takeHttpRequest(*buffer)) answer(*socket, *request);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // The weights' first GET ends after this many bytes.
    qint64 cutAfter = -1;
    // The weights go out with one byte changed.
    bool damaged = false;
    QList<QByteArray> rangesAsked;

private:
    void answer(QTcpSocket& socket, const test::LoopbackHttpRequest& request) {
        const QString name = QString::fromUtf8(request.target.mid(request.target.lastIndexOf('/') + 1));
        if (!m_files.contains(name)) {
            socket.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const QByteArray& bytes = m_files[name];
        const bool weights = name == QLatin1String("model.safetensors");
        const QByteArray etag =
            weights ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()
                    : QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes,
                                               QCryptographicHash::Sha1)
                          .toHex();
        QByteArray head = "ETag: \"" + etag + "\"\r\nX-Repo-Commit: " + kCommit + "\r\n";
        if (request.method == "HEAD") {
            socket.write("HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + QByteArray::number(bytes.size()) +
                         "\r\n\r\n");
            return;
        }
        QByteArray body = bytes;
        if (weights && damaged) body[body.size() / 2] = 'x';
        QByteArray status = "200 OK";
        const QByteArray range = request.headers.value("range");
        if (weights) rangesAsked.append(range);
        qint64 from = 0;
        if (range.startsWith("bytes=")) {
            from = range.mid(6, range.indexOf('-') - 6).toLongLong();
            status = "206 Partial Content";
            head += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1) +
                    '/' + QByteArray::number(body.size()) + "\r\n";
        }
        body = body.mid(from);
        socket.write("HTTP/1.1 " + status + "\r\n" + head + "Content-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n");
        if (weights && cutAfter >= 0) {
            socket.write(body.left(cutAfter));
            cutAfter = -1;
            socket.flush();
            socket.disconnectFromHost();
            return;
        }
        socket.write(body);
    }

    QTcpServer m_server;
    QHash<QString, QByteArray> m_files;
};

// Until the store's fetch has ended; the texts the pill showed on the way.
QStringList waitForFetch(SpeechModelStore& store) {
    QStringList shown;
    QEventLoop loop;
    QObject::connect(&store, &SpeechModelStore::changed, &loop, [&] {
        if (!store.progressText().isEmpty()) shown.append(store.progressText());
        if (store.state() != SpeechModelStore::State::downloading) loop.quit();
    });
    // A bound for a broken fetch, never a wait the test counts on.
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    if (store.state() == SpeechModelStore::State::downloading) loop.exec();
    return shown;
}

struct Fixture {
    QTemporaryDir cache;
    QNetworkAccessManager network;
    LoopbackHub hub;
    std::unique_ptr<SpeechModelStore> store;
    explicit Fixture(const QString& endpoint = {}) {
        store = std::make_unique<SpeechModelStore>(
            SpeechModelStore::Settings{&network, cache.path(), endpoint.isEmpty() ? hub.endpoint() : endpoint});
    }
};

TEST(SpeechModelStore, FirstUseFetchesTheModelWithProgressAndFindsItThereNextTime) {
    Fixture fixture;
    EXPECT_EQ(fixture.store->state(), SpeechModelStore::State::absent);
    EXPECT_FALSE(fixture.store->readyFolder());
    EXPECT_TRUE(fixture.store->statusText().contains(QLatin1String("basic recogniser")));
    fixture.store->ensure();
    const QStringList shown = waitForFetch(*fixture.store);
    ASSERT_EQ(fixture.store->state(), SpeechModelStore::State::ready) << fixture.store->problem().toStdString();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.front().startsWith(QStringLiteral("Downloading the speech model\u2026 ")))
        << shown.front().toStdString();
    EXPECT_TRUE(shown.front().endsWith(QLatin1String(" %")));
    const auto folder = fixture.store->readyFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->endsWith(QStringLiteral("models--openai--whisper-base/snapshots/") + kCommit));
    EXPECT_TRUE(SpeechModelStore::holdsModel(*folder));
    // Another store over the same cache finds it without a request.
    SpeechModelStore again({&fixture.network, fixture.cache.path(), QStringLiteral("http://127.0.0.1:1")});
    EXPECT_EQ(again.state(), SpeechModelStore::State::ready);
    EXPECT_EQ(again.readyFolder(), folder);
}

TEST(SpeechModelStore, ACutDownloadResumesWhereItStopped) {
    Fixture fixture;
    fixture.hub.cutAfter = 1'000'000;
    fixture.store->ensure();
    waitForFetch(*fixture.store);
    ASSERT_EQ(fixture.store->state(), SpeechModelStore::State::failed);
    EXPECT_TRUE(fixture.store->statusText().contains(QLatin1String("could not be downloaded")));
    fixture.store->ensure();
    waitForFetch(*fixture.store);
    EXPECT_EQ(fixture.store->state(), SpeechModelStore::State::ready) << fixture.store->problem().toStdString();
    ASSERT_EQ(fixture.hub.rangesAsked.size(), 2);
    EXPECT_EQ(fixture.hub.rangesAsked.at(0), QByteArray());
    EXPECT_EQ(fixture.hub.rangesAsked.at(1), QByteArray("bytes=1000000-"));
    QFile weights(QDir(*fixture.store->readyFolder()).filePath(QStringLiteral("model.safetensors")));
    ASSERT_TRUE(weights.open(QIODevice::ReadOnly));
    EXPECT_EQ(weights.readAll(), QByteArray(3'000'000, 'w'));
}

TEST(SpeechModelStore, AModelThatCannotArriveWholeLeavesTheBasicRecogniserAndSaysWhy) {
    struct Case {
        const char* name;
        bool damaged;
        bool unreachable;
        const char* problem;
    };
    for (const Case& c : {Case{"damaged weights", true, false, "checksum"},
                          Case{"refused port", false, true, "could not be downloaded"}}) {
        SCOPED_TRACE(c.name);
        QString endpoint;
        if (c.unreachable) {
            // A port that was just free: nothing listens there.
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost);
            endpoint = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        }
        Fixture fixture(endpoint);
        fixture.hub.damaged = c.damaged;
        fixture.store->ensure();
        waitForFetch(*fixture.store);
        EXPECT_EQ(fixture.store->state(), SpeechModelStore::State::failed);
        EXPECT_TRUE(fixture.store->problem().contains(QLatin1String(c.problem)))
            << fixture.store->problem().toStdString();
        EXPECT_FALSE(fixture.store->readyFolder());
        EXPECT_TRUE(fixture.store->progressText().isEmpty());
        EXPECT_TRUE(fixture.store->statusText().contains(QLatin1String("basic recogniser hears you")))
            << fixture.store->statusText().toStdString();
        // Nothing half-written is left to be taken for the model.
        QDir blobs(fixture.cache.filePath(QStringLiteral("models--openai--whisper-base/blobs")));
        EXPECT_TRUE(blobs.entryList({QStringLiteral("*.incomplete")}, QDir::Files).isEmpty());
    }
}

TEST(SpeechModelStore, AFolderTheUserChoseServesWhenItHoldsAModel) {
    Fixture fixture;
    QTemporaryDir folder;
    fixture.store->choose(QStringLiteral("tiny"), folder.path());
    EXPECT_FALSE(fixture.store->readyFolder());
    EXPECT_TRUE(fixture.store->statusText().contains(QLatin1String("holds no Whisper model")));
    for (const char* name : {"config.json", "preprocessor_config.json", "tokenizer.json", "model.safetensors"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Nothing is fetched for a folder of the user's.
    fixture.store->ensure();
    EXPECT_NE(fixture.store->state(), SpeechModelStore::State::downloading);
    EXPECT_EQ(fixture.store->readyFolder(), folder.path());
    EXPECT_EQ(SpeechModelStore::repositoryFor(QStringLiteral("tiny")), QStringLiteral("openai/whisper-tiny"));
    EXPECT_EQ(SpeechModelStore::repositoryFor(QStringLiteral("huge")), QStringLiteral("openai/whisper-base"));
}

}  // namespace
}  // namespace qm::speechmodelstoretests
