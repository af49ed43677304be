#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QString>

#include "Core/Stores/Analytics.h"

namespace qm {

class ActionLedger;
class Clock;
class MemoryStore;
class RequestMetricsStore;
class TelemetryStore;
class UsageStore;

// The records the application keeps in its support folder: memory, usage history,
// request metrics, telemetry and the action ledger. A ledger that cannot be opened
// leaves the rest working and its reason kept. Main thread only.
class LocalRecords final {
public:
    LocalRecords(Clock& clock, const QDateTime& now, const QString& supportDirectory,
                 const Analytics::Services& analytics);
    ~LocalRecords();
    LocalRecords(const LocalRecords&) = delete;
    LocalRecords& operator=(const LocalRecords&) = delete;

    MemoryStore& memory() const { return *m_memory; }
    UsageStore& usage() const { return *m_usage; }
    RequestMetricsStore& requestMetrics() const { return *m_requestMetrics; }
    TelemetryStore& telemetry() const { return *m_telemetry; }
    // None when the file could not be opened; `actionLedgerInitializationError` says why.
    ActionLedger* actionLedger() const { return m_actionLedger.get(); }
    const std::optional<QString>& actionLedgerInitializationError() const { return m_actionLedgerInitializationError; }

    // Empties the ledger. One that could not be opened is replaced by a new, empty
    // file: the user's way back from a damaged one. False when neither happened.
    bool resetActionLedger();

private:
    void openActionLedger();

    Clock& m_clock;
    QString m_actionLedgerPath;
    std::unique_ptr<MemoryStore> m_memory;
    std::unique_ptr<UsageStore> m_usage;
    std::unique_ptr<RequestMetricsStore> m_requestMetrics;
    std::unique_ptr<TelemetryStore> m_telemetry;
    std::unique_ptr<ActionLedger> m_actionLedger;
    std::optional<QString> m_actionLedgerInitializationError;
};

}  // namespace qm
