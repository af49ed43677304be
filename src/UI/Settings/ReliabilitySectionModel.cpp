#include "UI/Settings/ReliabilitySectionModel.h"

#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"

namespace qm {

ReliabilitySectionModel::ReliabilitySectionModel(RequestMetricsStore& requests, UsageStore& usage, ErrorCenter& errors,
                                                 QObject* parent)
    : QObject(parent), m_requests(&requests), m_usage(&usage), m_errors(errors) {}

ReliabilitySectionModel::~ReliabilitySectionModel() = default;

QString ReliabilitySectionModel::requestLine() const { return {}; }
QVariantList ReliabilitySectionModel::requestRows() const { return {}; }
QVariantList ReliabilitySectionModel::usageRows() const { return {}; }
QVariantList ReliabilitySectionModel::activityRows() const { return {}; }
bool ReliabilitySectionModel::hasActivity() const { return false; }
bool ReliabilitySectionModel::showsExpand() const { return false; }
QString ReliabilitySectionModel::expandTitle() const { return {}; }

void ReliabilitySectionModel::collapse() {
    if (!m_showAllActivity) return;
    m_showAllActivity = false;
    Q_EMIT activityChanged();
}

void ReliabilitySectionModel::toggleExpanded() {}
void ReliabilitySectionModel::clearActivity() {}
void ReliabilitySectionModel::resetTotals() {}

}  // namespace qm
