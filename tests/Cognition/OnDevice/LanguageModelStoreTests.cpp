#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Support/LoopbackModelHub.h"

namespace qm::languagemodelstoretests {
namespace {

using test::LoopbackModelHub;

// Until the store's fetch has ended; the texts the pill showed on the way.
QStringList waitForFetch(LanguageModelStore& store) {
    QStringList shown;
    QEventLoop loop;
    QObject::connect(&store, &LanguageModelStore::changed, &loop, [&] {
        if (!store.progressText().isEmpty()) shown.append(store.progressText());
        if (store.state() != LanguageModelStore::State::downloading) loop.quit();
    });
    // A bound for a broken fetch, never a wait the test counts on.
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    if (store.state() == LanguageModelStore::State::downloading) loop.exec();
    return shown;
}

struct Fixture {
    QTemporaryDir cache;
    QNetworkAccessManager network;
    LoopbackModelHub hub{LanguageModelStore::modelFiles()};
    LanguageModelStore store{{&network, cache.path(), hub.endpoint(), LanguageModelStore::defaultRepository()}};
};

TEST(LanguageModelStore, FirstUseFetchesTheDefaultModelInWholePercentsAndSaysWhereItStands) {
    Fixture fixture;
    LanguageModelStore& store = fixture.store;
    EXPECT_EQ(store.state(), LanguageModelStore::State::absent);
    EXPECT_EQ(store.modelName(), QStringLiteral("flan-t5-base"));
    EXPECT_TRUE(store.statusText().contains(QLatin1String("downloads the first time")))
        << store.statusText().toStdString();
    int ready = 0;
    QObject::connect(&store, &LanguageModelStore::becameReady, [&ready] { ++ready; });
    store.ensure();
    EXPECT_EQ(store.statusText(), store.progressText());
    QStringList shown = waitForFetch(store);
    ASSERT_EQ(store.state(), LanguageModelStore::State::ready) << store.problem().toStdString();
    EXPECT_EQ(ready, 1);
    ASSERT_FALSE(shown.isEmpty());
    // Whole percents only: each text is shown once.
    EXPECT_EQ(shown.removeDuplicates(), 0);
    for (const QString& text : shown)
        EXPECT_TRUE(text.startsWith(QStringLiteral("Downloading the on-device language model\u2026 ")) &&
                    text.endsWith(QLatin1String(" %")))
            << text.toStdString();
    const auto folder = store.readyFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->endsWith(QStringLiteral("models--google--flan-t5-base/snapshots/") + LoopbackModelHub::commit));
    EXPECT_TRUE(store.progressText().isEmpty());
    EXPECT_TRUE(store.statusText().contains(QLatin1String("is on this computer")));
}

TEST(LanguageModelStore, AFailedFetchSaysWhyAndTheNextNeedResumesIt) {
    Fixture fixture;
    LanguageModelStore& store = fixture.store;
    fixture.hub.cutAfter = 1'000'000;
    store.ensure();
    waitForFetch(store);
    ASSERT_EQ(store.state(), LanguageModelStore::State::failed);
    EXPECT_FALSE(store.readyFolder());
    EXPECT_TRUE(store.statusText().contains(QLatin1String("could not be downloaded")));
    EXPECT_TRUE(store.statusText().contains(store.problem())) << store.statusText().toStdString();
    store.ensure();
    waitForFetch(store);
    EXPECT_EQ(store.state(), LanguageModelStore::State::ready) << store.problem().toStdString();
    // Qt may send the cut request again before it gives up on it; the next need asks only for the rest.
    ASSERT_GE(fixture.hub.rangesAsked.size(), 2);
    EXPECT_EQ(fixture.hub.rangesAsked.first(), QByteArray());
    EXPECT_EQ(fixture.hub.rangesAsked.last(), QByteArray("bytes=1000000-"));
}

TEST(LanguageModelStore, AFolderOfTheUsersServesOnlyWhenItHoldsEveryFileAndIsNeverFetchedFor) {
    Fixture fixture;
    LanguageModelStore& store = fixture.store;
    QTemporaryDir folder;
    store.chooseFolder(folder.path());
    EXPECT_FALSE(store.readyFolder());
    EXPECT_TRUE(store.statusText().contains(QLatin1String("holds no language model")));
    for (const QString& name : LanguageModelStore::modelFiles()) {
        store.ensure();
        EXPECT_NE(store.state(), LanguageModelStore::State::downloading);
        EXPECT_FALSE(store.readyFolder()) << "without " << name.toStdString();
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Every file there, but config.json says what the network is: only the kind the runtime reads serves.
    const auto configure = [&](const QByteArray& config) {
        QFile file(folder.filePath(QStringLiteral("config.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config);
    };
    const auto llama = [](const char* layers) {
        return QByteArray(R"({"model_type":"llama","hidden_size":64,"num_attention_heads":4,)"
                          R"("intermediate_size":128,"vocab_size":300,"num_hidden_layers":)") +
               layers + '}';
    };
    for (const QByteArray& config :
         {QByteArray(), QByteArray(R"({"model_type":"t5","d_model":768,"num_layers":12})"), llama("2000000000")}) {
        configure(config);
        EXPECT_FALSE(store.readyFolder()) << config.toStdString();
        EXPECT_EQ(store.statusText(),
                  QStringLiteral("%1 holds no language model this application can run: only the remote model answers.")
                      .arg(folder.path()));
    }
    // An encoder-decoder of the T5 kind is read by a runtime of its own.
    configure(R"({"model_type":"t5","feed_forward_proj":"gated-gelu","d_model":64,"d_kv":16,"num_heads":4,)"
              R"("d_ff":128,"num_layers":2,"vocab_size":300})");
    EXPECT_EQ(store.readyFolder(), folder.path());
    configure(llama("2"));
    EXPECT_EQ(store.readyFolder(), folder.path());
    EXPECT_EQ(store.statusText(), QStringLiteral("Using the language model in %1.").arg(folder.path()));
    EXPECT_TRUE(fixture.hub.rangesAsked.isEmpty());
    // Back to the hub's model: it is fetched again on the next need.
    store.chooseFolder(QString());
    EXPECT_EQ(store.state(), LanguageModelStore::State::absent);
}

TEST(LanguageModelStore, AModelThatFailedToLoadIsSaidAndServesNoMoreUntilAnotherFolderIsChosen) {
    Fixture fixture;
    LanguageModelStore& store = fixture.store;
    store.ensure();
    waitForFetch(store);
    const std::optional<QString> cached = store.readyFolder();
    ASSERT_TRUE(cached);
    int changes = 0;
    QObject::connect(&store, &LanguageModelStore::changed, [&changes] { ++changes; });
    store.markUnusable(*cached, QStringLiteral("The model file config.json gives no usable network shape."));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(store.readyFolder());
    EXPECT_EQ(store.statusText(), QStringLiteral("The language model in %1 cannot be used: The model file config.json "
                                                 "gives no usable network shape. Only the remote model answers.")
                                      .arg(*cached));
    QTemporaryDir other;
    store.chooseFolder(other.path());
    EXPECT_TRUE(store.statusText().contains(QLatin1String("holds no language model this application can run")));
    store.chooseFolder(QString());
    EXPECT_EQ(store.readyFolder(), cached);
}

}  // namespace
}  // namespace qm::languagemodelstoretests
