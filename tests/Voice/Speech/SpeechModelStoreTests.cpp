#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include "Support/LoopbackModelHub.h"
#include "Voice/Speech/SpeechModelStore.h"

namespace qm::speechmodelstoretests {
namespace {

using test::LoopbackModelHub;
constexpr const char* kCommit = LoopbackModelHub::commit;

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
    LoopbackModelHub hub{SpeechModelStore::modelFiles()};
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
    EXPECT_TRUE(folder->endsWith(QStringLiteral("models--openai--whisper-base.en/snapshots/") + kCommit));
    EXPECT_TRUE(SpeechModelStore::holdsModel(*folder));
    // Another store over the same cache finds it without a request.
    SpeechModelStore again({&fixture.network, fixture.cache.path(), QStringLiteral("http://127.0.0.1:1")});
    EXPECT_EQ(again.state(), SpeechModelStore::State::ready);
    EXPECT_EQ(again.readyFolder(), folder);
}

TEST(SpeechModelStore, OfTwoModelsTheFirstServesAloneUntilTheSecondHasCome) {
    Fixture fixture;
    fixture.store->choose(QStringLiteral("base"), {});
    fixture.store->ensure();
    waitForFetch(*fixture.store);
    ASSERT_EQ(fixture.store->state(), SpeechModelStore::State::ready) << fixture.store->problem().toStdString();
    const std::optional<QString> base = fixture.store->readyFolder();
    ASSERT_TRUE(base);
    EXPECT_FALSE(fixture.store->doubtFolder());

    // Base is there already: it hears until small comes, and only small is fetched.
    fixture.store->choose(QStringLiteral("base+small"), {});
    EXPECT_EQ(fixture.store->state(), SpeechModelStore::State::absent);
    EXPECT_EQ(fixture.store->readyFolder(), base);
    EXPECT_FALSE(fixture.store->doubtFolder());
    EXPECT_TRUE(fixture.store->statusText().startsWith(QLatin1String("Whisper base is on this computer and hears you")))
        << fixture.store->statusText().toStdString();
    std::vector<bool> bothAtReady;
    QObject::connect(fixture.store.get(), &SpeechModelStore::becameReady, fixture.store.get(),
                     [&] { bothAtReady.push_back(fixture.store->doubtFolder().has_value()); });
    fixture.store->ensure();
    const QStringList shown = waitForFetch(*fixture.store);
    ASSERT_EQ(fixture.store->state(), SpeechModelStore::State::ready) << fixture.store->problem().toStdString();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(bothAtReady, std::vector<bool>{true});
    EXPECT_EQ(fixture.hub.rangesAsked.size(), 2);
    EXPECT_EQ(fixture.store->readyFolder(), base);
    const std::optional<QString> small = fixture.store->doubtFolder();
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->endsWith(QStringLiteral("models--openai--whisper-small/snapshots/") + kCommit));
    EXPECT_EQ(fixture.store->statusText(),
              QStringLiteral("Whisper base (small where in doubt) is on this computer: it hears what you say."));

    // From nothing, both come on one first use, the first serving as soon as it is there.
    Fixture fresh;
    fresh.store->choose(QStringLiteral("base+small"), {});
    std::vector<bool> freshBothAtReady;
    QObject::connect(fresh.store.get(), &SpeechModelStore::becameReady, fresh.store.get(), [&] {
        EXPECT_TRUE(fresh.store->readyFolder());
        freshBothAtReady.push_back(fresh.store->doubtFolder().has_value());
    });
    fresh.store->ensure();
    // The first's fetch ends, the second's begins.
    for (int fetches = 0; fetches < 2 && fresh.store->state() == SpeechModelStore::State::downloading; ++fetches)
        waitForFetch(*fresh.store);
    EXPECT_EQ(fresh.store->state(), SpeechModelStore::State::ready) << fresh.store->problem().toStdString();
    EXPECT_EQ(freshBothAtReady, (std::vector<bool>{false, true}));
    EXPECT_TRUE(fresh.store->doubtFolder());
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
    // Qt may send the cut request again on a new connection before it gives up on it; the next
    // fetch asks only for what the first did not bring.
    ASSERT_GE(fixture.hub.rangesAsked.size(), 2);
    EXPECT_EQ(fixture.hub.rangesAsked.first(), QByteArray());
    EXPECT_EQ(fixture.hub.rangesAsked.last(), QByteArray("bytes=1000000-"));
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
        QDir blobs(fixture.cache.filePath(QStringLiteral("models--openai--whisper-base.en/blobs")));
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
}

TEST(SpeechModelStore, BaseHearsEnglishByItsEnglishOnlyForm) {
    const struct {
        const char* size;
        const char* language;
        QStringList repositories;
    } cases[] = {
        {"base", "en", {"openai/whisper-base.en"}},
        {"huge", "en", {"openai/whisper-base.en"}},
        {"base", "de", {"openai/whisper-base"}},
        {"tiny", "en", {"openai/whisper-tiny"}},
        {"small", "en", {"openai/whisper-small"}},
        {"base+small", "en", {"openai/whisper-base.en", "openai/whisper-small"}},
        {"base+small", "fr", {"openai/whisper-base", "openai/whisper-small"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechModelStore::repositoriesFor(QLatin1String(c.size), QLatin1String(c.language)), c.repositories)
            << c.size << " " << c.language;
        EXPECT_EQ(SpeechModelStore::repositoryFor(QLatin1String(c.size), QLatin1String(c.language)),
                  c.repositories.front());
    }

    // The English model there does not serve German: the multilingual one is fetched.
    Fixture fixture;
    fixture.store->ensure();
    waitForFetch(*fixture.store);
    ASSERT_TRUE(fixture.store->readyFolder());
    fixture.store->choose(QStringLiteral("base"), {}, QStringLiteral("de"));
    EXPECT_FALSE(fixture.store->readyFolder());
    fixture.store->ensure();
    waitForFetch(*fixture.store);
    const std::optional<QString> multilingual = fixture.store->readyFolder();
    ASSERT_TRUE(multilingual) << fixture.store->problem().toStdString();
    EXPECT_TRUE(multilingual->endsWith(QStringLiteral("models--openai--whisper-base/snapshots/") + kCommit));
}

}  // namespace
}  // namespace qm::speechmodelstoretests
