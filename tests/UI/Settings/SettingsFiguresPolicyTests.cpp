#include <gtest/gtest.h>

#include <QLocale>

#include "UI/Settings/SettingsFiguresPolicy.h"

namespace qm::settingsfigurespolicytests {
namespace {

using Outcome = RequestMetricOutcome;
using Kind = UsageStore::Event::Kind;

RequestMetricSample figuresSample(Outcome outcome, std::optional<qint64> toEffect = {},
                                  std::optional<qint64> toCompletion = {}, std::optional<bool> verified = {}) {
    RequestMetricSample sample;
    sample.outcome = outcome;
    sample.endpointToEffectMilliseconds = toEffect;
    sample.endpointToCompletionMilliseconds = toCompletion;
    sample.verifiedEffectObserved = verified;
    return sample;
}

QStringList figuresValues(const QList<SettingsFiguresPolicy::RequestRow>& rows) {
    QStringList values;
    for (const auto& row : rows) values.append(row.value);
    return values;
}

QList<RequestMetricSample> figuresCompletions(std::initializer_list<qint64> milliseconds) {
    QList<RequestMetricSample> samples;
    for (qint64 value : milliseconds) samples.append(figuresSample(Outcome::completed, {}, value));
    return samples;
}

TEST(SettingsFiguresPolicyTest, RequestRowsReadTheSamples) {
    const QString dash = QStringLiteral("—");
    const struct {
        const char* name;
        QList<RequestMetricSample> samples;
        qsizetype active;
        QStringList values;
    } cases[] = {
        {"no samples",
         {},
         0,
         {"0", "0", "0 / 0 recorded", "0", "0 / 0", "0 / 0", dash, dash + " / " + dash, dash + " / " + dash}},
        {"two completed of three, none timed",
         {figuresSample(Outcome::completed), figuresSample(Outcome::completed), figuresSample(Outcome::failed)},
         2,
         {"2", "2", "0 / 0 recorded", "1", "0 / 0", "0 / 0", "67%", dash + " / " + dash, dash + " / " + dash}},
        {"every outcome once, with and without effect evidence",
         {figuresSample(Outcome::completed, 420, 900, true), figuresSample(Outcome::failed, 1830, 2000, false),
          figuresSample(Outcome::unverified), figuresSample(Outcome::needsUser, {}, {}, true),
          figuresSample(Outcome::cancelled), figuresSample(Outcome::superseded)},
         0,
         {"0", "1", "2 / 3 recorded", "1", "1 / 1", "1 / 1", "17%", "420 ms / 1830 ms", "900 ms / 900 ms"}},
        {"ten completion times", figuresCompletions({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}), 0,
         QStringList{"0", "10", "0 / 0 recorded", "0", "0 / 0", "0 / 0", "100%", dash + " / " + dash,
                     "500 ms / 1000 ms"}},
        {"one completion of 900 ms", figuresCompletions({900}), 0,
         QStringList{"0", "1", "0 / 0 recorded", "0", "0 / 0", "0 / 0", "100%", dash + " / " + dash,
                     "900 ms / 900 ms"}},
        // A failed request's finish is no verified finish: only completed samples count there.
        {"a failed request's finish time",
         {figuresSample(Outcome::failed, {}, 700)},
         0,
         {"0", "0", "0 / 0 recorded", "1", "0 / 0", "0 / 0", "0%", dash + " / " + dash, dash + " / " + dash}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(figuresValues(SettingsFiguresPolicy::requestRows(c.samples, c.active)), c.values);
    }
}

TEST(SettingsFiguresPolicyTest, RequestLabelsAndLineAreFixed) {
    const auto rows = SettingsFiguresPolicy::requestRows({}, 0);
    QStringList labels;
    for (const auto& row : rows) labels.append(row.label);
    EXPECT_EQ(labels, (QStringList{"Active requests", "Verified whole requests", "Requests with a verified effect",
                                   "Failed", "Unverified / needs your input", "Cancelled / superseded",
                                   "Verified whole requests / all outcomes",
                                   QStringLiteral("Input end → first effect · p50 / p95"),
                                   QStringLiteral("Input end → verified finish · p50 / p95")}));
    EXPECT_EQ(SettingsFiguresPolicy::requestLine(0),
              QStringLiteral("Last 0 completed requests (up to 256), including blocked, unverified and interrupted "
                             "outcomes. Counts start when input is accepted; speech never recognized is not counted. "
                             "A successful tool alone does not complete a request."));
    EXPECT_TRUE(SettingsFiguresPolicy::requestLine(256).startsWith(QStringLiteral("Last 256 completed requests ")));
}

TEST(SettingsFiguresPolicyTest, UsageRowsComputeEachColumnFromItsOwnCounters) {
    const QString dash = QStringLiteral("—");
    SettingsFiguresPolicy::UsageColumn thisRun;
    thisRun.totals.voiceSessions = 2;
    thisRun.reliability = {.confirmed = 3, .failed = 1, .protectedCalls = 0, .unverified = 2};
    SettingsFiguresPolicy::UsageColumn allTime;
    allTime.totals.voiceSessions = 40;
    allTime.reliability = {.confirmed = 0, .failed = 0, .protectedCalls = 5, .unverified = 0};

    const auto rows = SettingsFiguresPolicy::usageRows(thisRun, allTime);
    const QList<SettingsFiguresPolicy::UsageRow> expected{
        {"Voice sessions", "2", "40", false},           {"Actions assessed", "6", "5", false},
        {"Confirmed actions", "3", "0", false},         {"Failed actions", "1", "0", false},
        {"Protected actions", "0", "5", false},         {"Unverified actions", "2", "0", false},
        {"Resolved-action success", "75%", dash, true},
    };
    EXPECT_EQ(rows, expected);
}

TEST(SettingsFiguresPolicyTest, ResolvedSuccessIgnoresProtectedAndUnverified) {
    const struct {
        UsageStore::ReliabilityTotals totals;
        const char* expected;
    } cases[] = {
        {{}, "—"},
        {{.confirmed = 3, .failed = 1}, "75%"},
        {{.confirmed = 0, .failed = 0, .protectedCalls = 5, .unverified = 9}, "—"},
        {{.confirmed = 0, .failed = 4, .protectedCalls = 2}, "0%"},
        {{.confirmed = 2, .failed = 1, .unverified = 100}, "67%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsFiguresPolicy::resolvedSuccess(c.totals), QString::fromUtf8(c.expected)) << c.expected;
}

QList<UsageStore::Event> figuresEvents(int count) {
    QList<UsageStore::Event> events;
    const QDateTime start(QDate(2026, 3, 4), QTime(14, 7), Qt::LocalTime);
    const Kind kinds[] = {Kind::command, Kind::user, Kind::tandrel};
    for (int i = 0; i < count; ++i)
        events.append({QUuid::createUuid(), start.addSecs(60 * i), kinds[i % 3], QString::number(i)});
    return events;
}

TEST(SettingsFiguresPolicyTest, ActivityShowsTheNewestFirst) {
    const struct {
        int events;
        bool showAll;
        qsizetype shown;
    } cases[] = {{0, false, 0}, {3, false, 3},   {8, false, 8},   {9, false, 8},
                 {9, true, 9},  {450, false, 8}, {450, true, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.events << " events, all " << c.showAll);
        const auto events = figuresEvents(c.events);
        const auto rows = SettingsFiguresPolicy::activityRows(events, c.showAll);
        ASSERT_EQ(rows.size(), c.shown);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto& event = events.at(events.size() - 1 - i);
            EXPECT_EQ(rows.at(i).id, event.id);
            EXPECT_EQ(rows.at(i).text, event.text);
            EXPECT_EQ(rows.at(i).kind, event.kind);
        }
        EXPECT_EQ(SettingsFiguresPolicy::showsExpand(c.events), c.events >= 9);
    }
    const auto rows = SettingsFiguresPolicy::activityRows(figuresEvents(3), false);
    EXPECT_EQ(rows.at(0).symbol, QStringLiteral("wand.and.stars"));
    EXPECT_EQ(rows.at(1).symbol, QStringLiteral("person.fill"));
    EXPECT_EQ(rows.at(2).symbol, QStringLiteral("bolt.fill"));
    EXPECT_EQ(rows.at(2).time, QStringLiteral("Mar 4, 14:07"));
}

TEST(SettingsFiguresPolicyTest, ActivityTimeReadsTheSameInEveryLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime local(QDate(2026, 3, 4), QTime(14, 7), Qt::LocalTime);
    const QString german = SettingsFiguresPolicy::activityTime(local);
    const QString fromUtc = SettingsFiguresPolicy::activityTime(local.toUTC());
    QLocale::setDefault(saved);
    EXPECT_EQ(german, QStringLiteral("Mar 4, 14:07"));
    // A date stored in UTC is shown in the system's zone.
    EXPECT_EQ(fromUtc, QStringLiteral("Mar 4, 14:07"));
    EXPECT_EQ(SettingsFiguresPolicy::activityTime(QDateTime(QDate(2026, 12, 25), QTime(9, 5), Qt::LocalTime)),
              QStringLiteral("Dec 25, 09:05"));
}

TEST(SettingsFiguresPolicyTest, ExpandButtonTextsFollowTheState) {
    EXPECT_EQ(SettingsFiguresPolicy::expandTitle(9, false), QStringLiteral("Show all 9"));
    EXPECT_EQ(SettingsFiguresPolicy::expandTitle(450, false), QStringLiteral("Show all 450"));
    EXPECT_EQ(SettingsFiguresPolicy::expandTitle(450, true), QStringLiteral("Show less"));
    EXPECT_EQ(SettingsFiguresPolicy::expandAccessibleName(false), QStringLiteral("Show more recent activity"));
    EXPECT_EQ(SettingsFiguresPolicy::expandAccessibleName(true), QStringLiteral("Show less recent activity"));
    EXPECT_EQ(SettingsFiguresPolicy::expandHelp(false),
              QStringLiteral("Show up to one hundred recent activity entries"));
    EXPECT_EQ(SettingsFiguresPolicy::expandHelp(true), QStringLiteral("Show the eight most recent activity entries"));
}

}  // namespace
}  // namespace qm::settingsfigurespolicytests
