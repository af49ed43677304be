#include "UI/Settings/SettingsFiguresPolicy.h"

#include <algorithm>
#include <cstdio>

#include <QLocale>

#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/RequestMetricsSummary.h"

namespace qm::SettingsFiguresPolicy {

namespace {

const QString kUnavailable = QStringLiteral("—");

QString count(qint64 value) { return QString::number(value); }

QString pair(qint64 first, qint64 second) { return count(first) + QStringLiteral(" / ") + count(second); }

// printf's own rounding, so the figure matches what "%.0f%%" writes everywhere else.
QString percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", value);
    return QString::fromLatin1(text);
}

QString percentiles(std::optional<qint64> median, std::optional<qint64> high) {
    return milliseconds(median) + QStringLiteral(" / ") + milliseconds(high);
}

qint64 assessed(const UsageStore::ReliabilityTotals& totals) {
    return totals.confirmed + totals.failed + totals.protectedCalls + totals.unverified;
}

UsageRow usageRow(const QString& label, const QString& thisRun, const QString& allTime, bool emphasized = false) {
    return {label, thisRun, allTime, emphasized};
}

}  // namespace

QString requestLine(qsizetype sampleCount) {
    return QStringLiteral("Last ") + count(sampleCount) +
           QStringLiteral(
               " completed requests (up to %1), including blocked, unverified and interrupted outcomes. "
               "Counts start when input is accepted; speech never recognized is not counted. A successful "
               "tool alone does not complete a request.")
               .arg(RequestMetricsStore::limit);
}

QList<RequestRow> requestRows(const QList<RequestMetricSample>& samples, qsizetype activeCount) {
    using enum RequestMetricOutcome;
    const RequestMetricsSummary summary(samples);
    const qsizetype total = samples.size();
    const QString wholeShare =
        total > 0 ? percent(static_cast<double>(summary.count(completed)) / static_cast<double>(total) * 100.0)
                  : kUnavailable;
    return {
        {QStringLiteral("Active requests"), count(activeCount)},
        {QStringLiteral("Verified whole requests"), count(summary.count(completed))},
        {QStringLiteral("Requests with a verified effect"),
         pair(summary.verifiedEffectRequestCount(), summary.effectEvidenceRecordCount()) + QStringLiteral(" recorded")},
        {QStringLiteral("Failed"), count(summary.count(failed))},
        {QStringLiteral("Unverified / needs your input"), pair(summary.count(unverified), summary.count(needsUser))},
        {QStringLiteral("Cancelled / superseded"), pair(summary.count(cancelled), summary.count(superseded))},
        {QStringLiteral("Verified whole requests / all outcomes"), wholeShare},
        {QStringLiteral("Input end → first effect · p50 / p95"),
         percentiles(summary.firstEffectPercentile(0.5), summary.firstEffectPercentile(0.95))},
        {QStringLiteral("Input end → verified finish · p50 / p95"),
         percentiles(summary.completionPercentile(0.5), summary.completionPercentile(0.95))},
    };
}

QString milliseconds(std::optional<qint64> value) {
    return value ? count(*value) + QStringLiteral(" ms") : kUnavailable;
}

QList<UsageRow> usageRows(const UsageColumn& thisRun, const UsageColumn& allTime) {
    const auto& now = thisRun.reliability;
    const auto& ever = allTime.reliability;
    return {
        usageRow(QStringLiteral("Voice sessions"), count(thisRun.totals.voiceSessions),
                 count(allTime.totals.voiceSessions)),
        usageRow(QStringLiteral("Actions assessed"), count(assessed(now)), count(assessed(ever))),
        usageRow(QStringLiteral("Confirmed actions"), count(now.confirmed), count(ever.confirmed)),
        usageRow(QStringLiteral("Failed actions"), count(now.failed), count(ever.failed)),
        usageRow(QStringLiteral("Protected actions"), count(now.protectedCalls), count(ever.protectedCalls)),
        usageRow(QStringLiteral("Unverified actions"), count(now.unverified), count(ever.unverified)),
        usageRow(QStringLiteral("Resolved-action success"), resolvedSuccess(now), resolvedSuccess(ever), true),
    };
}

QString resolvedSuccess(const UsageStore::ReliabilityTotals& totals) {
    const qint64 resolved = totals.confirmed + totals.failed;
    if (resolved < 1) return kUnavailable;
    return percent(static_cast<double>(totals.confirmed) / static_cast<double>(resolved) * 100.0);
}

QList<ActivityRow> activityRows(const QList<UsageStore::Event>& events, bool showAll) {
    const qsizetype shown = std::min(events.size(), showAll ? expandedActivityCount : collapsedActivityCount);
    QList<ActivityRow> rows;
    rows.reserve(shown);
    for (qsizetype index = events.size() - 1; index >= events.size() - shown; --index) {
        const auto& event = events.at(index);
        rows.append({event.id, event.kind, kindSymbol(event.kind), activityTime(event.date), event.text});
    }
    return rows;
}

QString activityTime(const QDateTime& date) {
    if (!date.isValid()) return {};
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("MMM d, HH:mm"));
}

QString kindSymbol(UsageStore::Event::Kind kind) {
    switch (kind) {
    case UsageStore::Event::Kind::command: return QStringLiteral("bolt.fill");
    case UsageStore::Event::Kind::user: return QStringLiteral("person.fill");
    case UsageStore::Event::Kind::tandrel: return QStringLiteral("wand.and.stars");
    }
    return QStringLiteral("bolt.fill");
}

bool showsExpand(qsizetype eventCount) { return eventCount >= expandableActivityCount; }

QString expandTitle(qsizetype eventCount, bool showAll) {
    return showAll ? QStringLiteral("Show less") : QStringLiteral("Show all ") + count(eventCount);
}

QString expandAccessibleName(bool showAll) {
    return showAll ? QStringLiteral("Show less recent activity") : QStringLiteral("Show more recent activity");
}

QString expandHelp(bool showAll) {
    return showAll ? QStringLiteral("Show the eight most recent activity entries")
                   : QStringLiteral("Show up to one hundred recent activity entries");
}

}  // namespace qm::SettingsFiguresPolicy
