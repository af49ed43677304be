#include "UI/Settings/ReliabilitySectionModel.h"

#include <chrono>

#include <QVariantMap>

#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "UI/Settings/SettingsFiguresPolicy.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kClearFailedToastSeconds{9};

}  // namespace

ReliabilitySectionModel::ReliabilitySectionModel(RequestMetricsStore& requests, UsageStore& usage, ErrorCenter& errors,
                                                 QObject* parent)
    : QObject(parent), m_requests(&requests), m_usage(&usage), m_errors(errors) {
    connect(&requests, &RequestMetricsStore::samplesChanged, this, &ReliabilitySectionModel::requestsChanged);
    connect(&requests, &RequestMetricsStore::activeCountChanged, this, &ReliabilitySectionModel::requestsChanged);
    connect(&usage, &UsageStore::totalsChanged, this, &ReliabilitySectionModel::usageChanged);
    connect(&usage, &UsageStore::reliabilityChanged, this, &ReliabilitySectionModel::usageChanged);
    connect(&usage, &UsageStore::eventsChanged, this, &ReliabilitySectionModel::activityChanged);
}

ReliabilitySectionModel::~ReliabilitySectionModel() = default;

QString ReliabilitySectionModel::requestLine() const {
    return SettingsFiguresPolicy::requestLine(m_requests ? m_requests->samples().size() : 0);
}

QVariantList ReliabilitySectionModel::requestRows() const {
    if (!m_requests) return {};
    QVariantList rows;
    for (const auto& row : SettingsFiguresPolicy::requestRows(m_requests->samples(), m_requests->activeCount()))
        rows.append(QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
    return rows;
}

QVariantList ReliabilitySectionModel::usageRows() const {
    if (!m_usage) return {};
    QVariantList rows;
    const auto figures = SettingsFiguresPolicy::usageRows({m_usage->thisRun(), m_usage->reliabilityThisRun()},
                                                          {m_usage->allTime(), m_usage->reliabilityAllTime()});
    for (const auto& row : figures) {
        rows.append(QVariantMap{{QStringLiteral("label"), row.label},
                                {QStringLiteral("thisRun"), row.thisRun},
                                {QStringLiteral("allTime"), row.allTime},
                                {QStringLiteral("emphasized"), row.emphasized}});
    }
    return rows;
}

QVariantList ReliabilitySectionModel::activityRows() const {
    if (!m_usage) return {};
    QVariantList rows;
    for (const auto& row : SettingsFiguresPolicy::activityRows(m_usage->events(), m_showAllActivity)) {
        rows.append(QVariantMap{{QStringLiteral("id"), row.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("kind"), rawValue(row.kind)},
                                {QStringLiteral("symbol"), row.symbol},
                                {QStringLiteral("time"), row.time},
                                {QStringLiteral("text"), row.text}});
    }
    return rows;
}

bool ReliabilitySectionModel::hasActivity() const { return m_usage && !m_usage->events().isEmpty(); }

bool ReliabilitySectionModel::showsExpand() const {
    return m_usage && SettingsFiguresPolicy::showsExpand(m_usage->events().size());
}

QString ReliabilitySectionModel::expandTitle() const {
    return SettingsFiguresPolicy::expandTitle(m_usage ? m_usage->events().size() : 0, m_showAllActivity);
}

QString ReliabilitySectionModel::expandAccessibleName() const {
    return SettingsFiguresPolicy::expandAccessibleName(m_showAllActivity);
}

QString ReliabilitySectionModel::expandHelp() const { return SettingsFiguresPolicy::expandHelp(m_showAllActivity); }

void ReliabilitySectionModel::collapse() {
    if (!m_showAllActivity) return;
    m_showAllActivity = false;
    Q_EMIT activityChanged();
}

void ReliabilitySectionModel::toggleExpanded() {
    m_showAllActivity = !m_showAllActivity;
    Q_EMIT activityChanged();
}

void ReliabilitySectionModel::clearActivity() {
    // The store empties the log in memory even when the save fails, so the log collapses either way.
    const bool saved = m_usage && m_usage->clearActivityHistory();
    collapse();
    if (saved) return;
    m_errors.post(Toast::make(ToastStyle::error, QStringLiteral("Activity log could not be cleared"),
                              QStringLiteral("Close other copies of Quillmere and try again.")),
                  kClearFailedToastSeconds);
}

void ReliabilitySectionModel::resetTotals() {
    if (m_usage) m_usage->resetTotals();
}

}  // namespace qm
