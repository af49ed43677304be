#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace qm::ControlDaemon::DaemonResults {

// A tool result that failed: {"isError": true, "content": [{"type": "text", "text": text}]}.
QJsonObject toolError(const QString& text);
// A call refused before it ran: a tool error whose structured content holds
// {"status": "refused", "refusal": {"code", "message"}}, as the application reads refusals.
QJsonObject refused(const QString& code, const QString& message);

// The envelopes of the socket protocol, each one compact JSON line with its line feed.
QByteArray answered(const QJsonObject& result);
QByteArray rejected(const QString& error);

}  // namespace qm::ControlDaemon::DaemonResults
