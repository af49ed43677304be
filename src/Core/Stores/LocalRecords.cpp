#include "Core/Stores/LocalRecords.h"

#include <chrono>

#include <QFile>
#include <QFileInfo>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Ledger/ActionLedgerError.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcRecords, "lifecycle")

namespace qm {

LocalRecords::LocalRecords(Clock& clock, const QDateTime& now, const QString& supportDirectory,
                           const Analytics::Services& analytics)
    : m_clock(clock),
      m_actionLedgerPath(supportDirectory + QStringLiteral("/action-ledger.json")),
      m_memory(std::make_unique<MemoryStore>(clock, now, supportDirectory)),
      m_usage(std::make_unique<UsageStore>(clock, now, supportDirectory)),
      m_requestMetrics(
          std::make_unique<RequestMetricsStore>(clock, supportDirectory + QStringLiteral("/request-metrics.json"))),
      m_telemetry(std::make_unique<TelemetryStore>(clock, analytics)) {
    openActionLedger();
    // Every recorded tool result counts toward reliability, opted out of analytics or not.
    QObject::connect(m_telemetry.get(), &TelemetryStore::resultRecorded, m_usage.get(), &UsageStore::recordToolOutcome);
}

LocalRecords::~LocalRecords() = default;

void LocalRecords::openActionLedger() {
    ActionLedgerConfiguration configuration;
    configuration.maxEntries = 512;
    configuration.terminalRetention = std::chrono::seconds(604800);
    configuration.maxResultBytes = 65536;
    auto opened = ActionLedger::open(m_actionLedgerPath, configuration, m_clock);
    if (opened) {
        m_actionLedger = std::move(*opened);
        return;
    }
    m_actionLedgerInitializationError = describe(opened.error());
    qCWarning(lcRecords, "event=action_ledger_unavailable");
}

bool LocalRecords::resetActionLedger() {
    if (m_actionLedger) return m_actionLedger->removeAllEntries();
    QFileInfo info(m_actionLedgerPath);
    if (info.exists() || info.isSymLink()) {
        QFile file(m_actionLedgerPath);
        if (!file.remove()) {
            m_actionLedgerInitializationError = file.errorString();
            return false;
        }
    }
    m_actionLedgerInitializationError.reset();
    openActionLedger();
    return m_actionLedger != nullptr;
}

}  // namespace qm
