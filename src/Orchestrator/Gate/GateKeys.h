#pragma once

#include <QString>

// Keys of the call arguments and results that several gate stages read and write.
namespace qm::GateKeys {

inline const QString kError = QStringLiteral("error");
inline const QString kStatus = QStringLiteral("status");
inline const QString kVerified = QStringLiteral("verified");
inline const QString kCommitted = QStringLiteral("effect_committed");
inline const QString kFailureCode = QStringLiteral("failure_code");
inline const QString kText = QStringLiteral("text");
inline const QString kTerminalID = QStringLiteral("_resolved_terminal_id");
inline const QString kTerminalAgent = QStringLiteral("_resolved_terminal_agent");

}  // namespace qm::GateKeys
