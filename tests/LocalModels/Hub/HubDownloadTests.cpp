#include "LocalModels/Hub/HubDownload.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include "LocalModels/Hub/HubCache.h"
#include "Support/LoopbackModelHub.h"

namespace qm::hubdownloadtests {
namespace {

using test::LoopbackModelHub;

const QString kRepository = QStringLiteral("openai/whisper-tiny");
const QStringList kFiles{QStringLiteral("config.json"), QStringLiteral("model.safetensors")};

struct Fixture {
    QTemporaryDir home;
    QString cache = home.filePath(QStringLiteral("cache"));
    QNetworkAccessManager network;
    LoopbackModelHub hub{kFiles};

    HubDownload::Settings settings(QStringList files = kFiles) {
        HubDownload::Settings settings;
        settings.network = &network;
        settings.cacheRoot = cache;
        settings.endpoint = hub.endpoint();
        settings.repository = kRepository;
        settings.files = std::move(files);
        return settings;
    }

    // Every file under the home folder outside the cache.
    QStringList outsideTheCache() const {
        QStringList found;
        QDirIterator it(home.path(), QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(cache + QLatin1Char('/'))) found.append(path);
        }
        return found;
    }
};

// The fetch run to its end; none when it had not ended within a bound no working fetch nears.
std::optional<std::expected<QString, HubError>> fetched(HubDownload::Settings settings) {
    std::optional<std::expected<QString, HubError>> result;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<> {
        result = co_await HubDownload::fetch(std::move(settings), {});
        loop.quit();
    };
    QCoro::Task<> task = run();
    if (!result) {
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

TEST(HubDownload, HeadersThatAreNoHashOrCommitAreRefusedAndNothingIsWrittenOutsideTheCache) {
    const struct {
        const char* name;
        QByteArray etag;    // of model.safetensors; "" leaves the hub's own
        QByteArray commit;  // "" leaves the header out
        const char* problem;
    } cases[] = {
        {"etag naming a path", "\"../../../victim/model.bin\"", LoopbackModelHub::commit, "no checksum"},
        {"etag of no hash", "\"XXXXXXXX\"", LoopbackModelHub::commit, "no checksum"},
        {"etag of 64 non-hex", "\"" + QByteArray(64, 'z') + "\"", LoopbackModelHub::commit, "no checksum"},
        {"no etag", "", LoopbackModelHub::commit, "no checksum"},
        {"commit naming a path", {}, "../../../victim", "no valid commit"},
        {"commit of 40 non-hex", {}, QByteArray(40, 'g'), "no valid commit"},
        {"no commit", {}, "", "no valid commit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        QDir(fixture.home.path()).mkpath(QStringLiteral("victim"));
        QFile config(fixture.home.filePath(QStringLiteral("victim/config.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("the user's own");
        config.close();
        if (!c.etag.isNull()) fixture.hub.etagFor.insert(QStringLiteral("model.safetensors"), c.etag);
        fixture.hub.commitHeader = c.commit;
        const auto result = fetched(fixture.settings());
        ASSERT_TRUE(result) << "the fetch did not end";
        ASSERT_FALSE(result->has_value());
        EXPECT_TRUE(result->error().message.contains(QLatin1String(c.problem)))
            << result->error().message.toStdString();
        EXPECT_EQ(fixture.outsideTheCache(), QStringList{config.fileName()});
        ASSERT_TRUE(config.open(QIODevice::ReadOnly));
        EXPECT_EQ(config.readAll(), QByteArray("the user's own"));
        EXPECT_FALSE(HubCache::completeSnapshot(fixture.cache, kRepository, QStringLiteral("main"), kFiles));
    }

    // The honest hub's answer, the same files: fetched, checked and linked.
    Fixture honest;
    const auto result = fetched(honest.settings());
    ASSERT_TRUE(result && result->has_value()) << (result ? result->error().message.toStdString() : "not ended");
    EXPECT_TRUE(result->value().endsWith(QStringLiteral("/snapshots/") + LoopbackModelHub::commit));
    QFile weights(QDir(result->value()).filePath(QStringLiteral("model.safetensors")));
    ASSERT_TRUE(weights.open(QIODevice::ReadOnly));
    EXPECT_EQ(weights.readAll(), QByteArray(3'000'000, 'w'));
    EXPECT_TRUE(honest.outsideTheCache().isEmpty());
}

TEST(HubDownload, ABodyThatRunsOnStopsAtTheDeclaredSizeOrTheBound) {
    const struct {
        const char* name;
        bool undeclared;
        const char* problem;
    } cases[] = {
        {"declared size", false, "past the size the hub gave"},
        {"no size declared", true, "past the size of any model file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        fixture.hub.endlessBodies = true;
        fixture.hub.headDeclaresSize = !c.undeclared;
        fixture.hub.getDeclaresSize = false;
        HubDownload::Settings settings = fixture.settings({QStringLiteral("model.safetensors")});
        settings.maximumFileBytes = 8 << 20;
        const auto result = fetched(settings);
        ASSERT_TRUE(result) << "the transfer did not end";
        ASSERT_FALSE(result->has_value());
        EXPECT_TRUE(result->error().message.contains(QLatin1String(c.problem)))
            << result->error().message.toStdString();
        // What it read past the end stays within the reply's read-ahead, and nothing of it is kept.
        EXPECT_LT(fixture.hub.runOnSent, qint64(64) << 20);
        QDir blobs(QDir(HubCache::repositoryFolder(fixture.cache, kRepository)).filePath(QStringLiteral("blobs")));
        EXPECT_TRUE(blobs.entryList({QStringLiteral("*.incomplete")}, QDir::Files).isEmpty());
        EXPECT_FALSE(HubCache::completeSnapshot(fixture.cache, kRepository, QStringLiteral("main"),
                                                {QStringLiteral("model.safetensors")}));
    }

    // The weights the hub declares no size of but names the hash of, ending where they should.
    Fixture undeclared;
    undeclared.hub.headDeclaresSize = false;
    undeclared.hub.getDeclaresSize = false;
    const auto result = fetched(undeclared.settings({QStringLiteral("model.safetensors")}));
    ASSERT_TRUE(result && result->has_value()) << (result ? result->error().message.toStdString() : "not ended");
}

TEST(HubDownload, AHolderOfTheLockThatStopsMovingEndsTheWait) {
    Fixture fixture;
    HubDownload::Settings settings = fixture.settings({QStringLiteral("config.json")});
    // Long enough for a loopback answer on a busy machine; the wait ends after it.
    settings.stallTimeout = std::chrono::seconds(2);
    // The hub names the config's blob by its git hash; its lock, beside it, held by a holder that
    // is alive but never moves: this process.
    const QByteArray bytes = "{\"file\": \"config.json\"}";
    const QByteArray hash =
        QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes, QCryptographicHash::Sha1)
            .toHex();
    const QString blobs =
        QDir(HubCache::repositoryFolder(fixture.cache, kRepository)).filePath(QStringLiteral("blobs"));
    ASSERT_TRUE(QDir().mkpath(blobs));
    QLockFile holder(QDir(blobs).filePath(QString::fromLatin1(hash) + QStringLiteral(".lock")));
    ASSERT_TRUE(holder.tryLock(0));
    const auto result = fetched(settings);
    ASSERT_TRUE(result) << "the second fetcher waited without end";
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(result->error().message.contains(QLatin1String("stopped moving")))
        << result->error().message.toStdString();

    // Once the holder lets go, the next fetch takes its turn.
    holder.unlock();
    const auto after = fetched(settings);
    ASSERT_TRUE(after && after->has_value()) << (after ? after->error().message.toStdString() : "not ended");
    EXPECT_TRUE(QFileInfo(QDir(blobs).filePath(QString::fromLatin1(hash))).isFile());
}

}  // namespace
}  // namespace qm::hubdownloadtests
