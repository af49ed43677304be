#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/RequestMetricsSummary.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::requestmetricsstoretests {
namespace {

using Outcome = RequestMetricOutcome;

QByteArray readMetricsFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeMetricsFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

class RequestMetricsStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<RequestMetricsStore> makeStore() { return std::make_unique<RequestMetricsStore>(clock, file()); }
    QString file() const { return folder.filePath(QStringLiteral("request-metrics.json")); }

    QTemporaryDir folder;
    ManualClock clock;
};

TEST_F(RequestMetricsStoreTest, FinishTurnsMarksIntoDurations) {
    auto store = makeStore();
    store->begin(QStringLiteral("a"), QStringLiteral("speech"), 10.0);
    store->begin(QStringLiteral("a"), QStringLiteral("typed"), 11.0);  // already open: unchanged
    store->markEffect(QStringLiteral("a"), false, 10.02);              // before the end of input
    store->markEndpoint(QStringLiteral("a"), 10.03);
    store->markEndpoint(QStringLiteral("a"), 10.5);
    store->markEffect(QStringLiteral("a"), true, 10.04);
    store->markFeedback(QStringLiteral("a"), 10.05);
    store->markPlannerStep(QStringLiteral("a"), QStringLiteral("fast"));
    store->markPlannerStep(QStringLiteral("a"), QStringLiteral("fast"));
    store->markPlannerStep(QStringLiteral("a"), QStringLiteral("slow"));
    EXPECT_EQ(store->activeCount(), 1);
    store->finish(QStringLiteral("a"), Outcome::completed, 10.0625);
    EXPECT_EQ(store->activeCount(), 0);

    ASSERT_EQ(store->samples().size(), 1);
    const RequestMetricSample& sample = store->samples()[0];
    EXPECT_EQ(sample.source, QStringLiteral("speech"));
    EXPECT_EQ(sample.completionMilliseconds, 63);  // 62.5 rounds away from zero
    EXPECT_EQ(sample.firstEffectMilliseconds, 20);
    EXPECT_EQ(sample.firstFeedbackMilliseconds, 50);
    EXPECT_EQ(sample.endpointToEffectMilliseconds, std::nullopt);
    EXPECT_EQ(sample.endpointToCompletionMilliseconds, 33);
    EXPECT_EQ(sample.verifiedEffectObserved, true);
    EXPECT_EQ(sample.recordedAt, clock.now());
    EXPECT_EQ(sample.plannerSteps, (QMap<QString, qint64>{{QStringLiteral("fast"), 2}}));

    // Unknown ids change nothing and write nothing more.
    store->markEndpoint(QStringLiteral("zzz"), 1);
    store->finish(QStringLiteral("zzz"), Outcome::failed, 2);
    EXPECT_EQ(store->samples().size(), 1);
}

TEST_F(RequestMetricsStoreTest, SourcesAndLanesAreMatchedExactly) {
    auto store = makeStore();
    const std::pair<const char*, const char*> sources[] = {
        {"speech", "speech"}, {"typed", "typed"}, {"providerTranscript", "providerTranscript"},
        {"Speech", "other"},  {"", "other"},      {"keyboard", "other"},
    };
    for (const auto& [given, stored] : sources) {
        store->begin(QLatin1String(given), QLatin1String(given), 1.0);
        store->markPlannerStep(QLatin1String(given), QStringLiteral("Live"));
        store->finish(QLatin1String(given), Outcome::cancelled, 2.0);
        EXPECT_EQ(store->samples().last().source, QLatin1String(stored)) << given;
        EXPECT_FALSE(store->samples().last().plannerSteps.has_value());
        EXPECT_FALSE(store->samples().last().toJson().contains(QStringLiteral("plannerSteps")));
    }
}

TEST_F(RequestMetricsStoreTest, The129thBeginClosesTheEarliestAsUnverified) {
    auto store = makeStore();
    for (int i = 0; i < 128; ++i) store->begin(QStringLiteral("r%1").arg(i), QStringLiteral("speech"), 100.0 - i);
    EXPECT_TRUE(store->samples().isEmpty());
    store->begin(QStringLiteral("new"), QStringLiteral("typed"), 200.0);
    EXPECT_EQ(store->activeCount(), 128);
    ASSERT_EQ(store->samples().size(), 1);
    EXPECT_EQ(store->samples()[0].outcome, Outcome::unverified);
    EXPECT_EQ(store->samples()[0].completionMilliseconds, 227'000);  // r127 began at 100 - 127
    store->finish(QStringLiteral("r127"), Outcome::completed, 300);
    EXPECT_EQ(store->samples().size(), 1);  // it was the one closed
}

TEST_F(RequestMetricsStoreTest, PersistsTheNewest256) {
    {
        auto store = makeStore();
        for (int i = 0; i < 257; ++i) {
            const QString id = QString::number(i);
            store->begin(id, QStringLiteral("speech"), 0.0);
            store->finish(id, Outcome::completed, i / 1000.0);
        }
        EXPECT_EQ(store->samples().size(), 256);
        EXPECT_EQ(store->samples().first().completionMilliseconds, 1);
        store->waitForPendingWrites();
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reloaded = makeStore();
    ASSERT_EQ(reloaded->samples().size(), 256);
    EXPECT_EQ(reloaded->samples().first().completionMilliseconds, 1);
    EXPECT_EQ(reloaded->samples().last().completionMilliseconds, 256);
    EXPECT_TRUE(reloaded->samples().last().recordedAt.has_value());
}

TEST_F(RequestMetricsStoreTest, LoadsTheLast256OfALongerFileAndOlderSamples) {
    QJsonArray array;
    for (int i = 0; i < 300; ++i)
        array.append(QJsonObject{{QStringLiteral("outcome"), QStringLiteral("completed")},
                                 {QStringLiteral("source"), QStringLiteral("speech")},
                                 {QStringLiteral("completionMilliseconds"), i},
                                 {QStringLiteral("futureMember"), true}});
    const QByteArray data = QJsonDocument(array).toJson();
    writeMetricsFile(file(), data);
    auto store = makeStore();
    ASSERT_EQ(store->samples().size(), 256);
    EXPECT_EQ(store->samples().first().completionMilliseconds, 44);
    EXPECT_FALSE(store->setAsideFile().has_value());
    EXPECT_EQ(readMetricsFile(file()), data);  // untouched until the next finish
    EXPECT_EQ(RequestMetricsSummary(store->samples()).effectEvidenceRecordCount(), 0);
    EXPECT_EQ(RequestMetricsSummary(store->samples()).count(Outcome::completed), 256);
}

TEST_F(RequestMetricsStoreTest, DamagedFileIsSetAside) {
    const QByteArray cases[] = {
        "{",
        R"({"outcome":"completed"})",
        R"([{"outcome":"exploded","source":"speech","completionMilliseconds":1}])",
        R"([{"outcome":"completed","completionMilliseconds":1}])",
        R"([{"outcome":"completed","source":"speech"}])",
    };
    for (const QByteArray& damaged : cases) {
        SCOPED_TRACE(damaged.toStdString());
        writeMetricsFile(file(), damaged);
        auto store = makeStore();
        EXPECT_TRUE(store->samples().isEmpty());
        ASSERT_TRUE(store->setAsideFile().has_value());
        EXPECT_EQ(readMetricsFile(*store->setAsideFile()), damaged);
        EXPECT_FALSE(QFile::exists(file()));
    }
}

TEST_F(RequestMetricsStoreTest, OpeningRemovesTheLeftoversOfKilledWrites) {
    writeMetricsFile(folder.filePath(QStringLiteral(".request-metrics.json.AbC123")), "[{");
    writeMetricsFile(folder.filePath(QStringLiteral(".usage.json.AbC123")), "{");
    auto store = makeStore();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral(".usage.json.AbC123")})
        << "another store's leftovers are that store's to remove";
}

TEST_F(RequestMetricsStoreTest, WithoutAPathNothingIsWritten) {
    RequestMetricsStore store(clock, QString());
    store.begin(QStringLiteral("a"), QStringLiteral("typed"), 1);
    store.finish(QStringLiteral("a"), Outcome::completed, 2);
    store.waitForPendingWrites();
    EXPECT_EQ(store.samples().size(), 1);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST(RequestMetricsSummary, PercentilesByNearestRank) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QList<qint64> ten{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    struct Case {
        QList<qint64> values;
        double p;
        std::optional<qint64> expected;
    } cases[] = {
        {{100, 200, 300, 400}, 0.5, 200},
        {ten, 0.95, 10},
        {ten, 0.0, 1},
        {ten, -1, 1},
        {ten, nan, 1},
        {ten, 2, 10},
        {{42}, 0.5, 42},
        {{}, 0.5, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RequestMetricsSummary::percentile(c.values, c.p), c.expected) << c.p;
}

TEST(RequestMetricsSummary, CountsAndFiltersSamples) {
    auto sample = [](Outcome outcome, std::optional<qint64> toEffect, std::optional<qint64> toCompletion,
                     std::optional<bool> verified) {
        RequestMetricSample s;
        s.outcome = outcome;
        s.endpointToEffectMilliseconds = toEffect;
        s.endpointToCompletionMilliseconds = toCompletion;
        s.verifiedEffectObserved = verified;
        return s;
    };
    const RequestMetricsSummary summary({
        sample(Outcome::completed, 100, 900, true),
        sample(Outcome::failed, 50, 10, false),
        sample(Outcome::completed, std::nullopt, 1000, std::nullopt),
    });
    EXPECT_EQ(summary.count(Outcome::completed), 2);
    EXPECT_EQ(summary.count(Outcome::superseded), 0);
    EXPECT_EQ(summary.verifiedEffectRequestCount(), 1);
    EXPECT_EQ(summary.effectEvidenceRecordCount(), 2);
    EXPECT_EQ(summary.firstEffectPercentile(0.5), 50);
    EXPECT_EQ(summary.completionPercentile(0.5), 900);  // the failed 10 ms is not counted
    EXPECT_EQ(RequestMetricsSummary({}).firstEffectPercentile(0.5), std::nullopt);
}

}  // namespace
}  // namespace qm::requestmetricsstoretests
