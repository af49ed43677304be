#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include "Core/Stores/RequestMetricSample.h"
#include "Core/Stores/UsageStore.h"

// The texts of the settings sheet's two reliability sections: the observed requests,
// the individual action results and the recent activity log. Pure.
namespace qm::SettingsFiguresPolicy {

// The log's short and long forms, and the size from which it offers the long one.
inline constexpr qsizetype collapsedActivityCount = 8;
inline constexpr qsizetype expandedActivityCount = 100;
inline constexpr qsizetype expandableActivityCount = 9;

struct RequestRow {
    QString label;
    QString value;
    bool operator==(const RequestRow&) const = default;
};

struct UsageRow {
    QString label;
    QString thisRun;
    QString allTime;
    bool emphasized = false;
    bool operator==(const UsageRow&) const = default;
};

struct ActivityRow {
    QUuid id;
    UsageStore::Event::Kind kind = UsageStore::Event::Kind::command;
    QString symbol;
    QString time;
    QString text;
    bool operator==(const ActivityRow&) const = default;
};

// "Last N completed requests (up to 256), …" over `sampleCount` samples.
QString requestLine(qsizetype sampleCount);
// The nine rows of the request card, in order.
QList<RequestRow> requestRows(const QList<RequestMetricSample>& samples, qsizetype activeCount);
// "420 ms", or "—" for none.
QString milliseconds(std::optional<qint64> value);

struct UsageColumn {
    UsageStore::Totals totals;
    UsageStore::ReliabilityTotals reliability;
};
// The seven rows of the action card; only the last, the success rate, is emphasized.
QList<UsageRow> usageRows(const UsageColumn& thisRun, const UsageColumn& allTime);
// Confirmed over confirmed and failed as "75%"; "—" while neither was counted.
QString resolvedSuccess(const UsageStore::ReliabilityTotals& totals);

// The newest events first: the last 8, or the last 100 when `showAll`.
QList<ActivityRow> activityRows(const QList<UsageStore::Event>& events, bool showAll);
// "Mar 4, 14:07" in the system's time zone. The month is always English, so the
// column reads the same whatever the locale.
QString activityTime(const QDateTime& date);
QString kindSymbol(UsageStore::Event::Kind kind);

bool showsExpand(qsizetype eventCount);
// "Show all N" while collapsed, "Show less" while expanded.
QString expandTitle(qsizetype eventCount, bool showAll);
QString expandAccessibleName(bool showAll);
QString expandHelp(bool showAll);

}  // namespace qm::SettingsFiguresPolicy
