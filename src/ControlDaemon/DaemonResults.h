#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace qm::ControlDaemon::DaemonResults {

// A tool result that failed: {"isError": true, "content": [{"type": "text", "text": text}]}.
QJsonObject toolError(const QString& text);

// The envelopes of the socket protocol, each one compact JSON line with its line feed.
QByteArray answered(const QJsonObject& result);
QByteArray rejected(const QString& error);

}  // namespace qm::ControlDaemon::DaemonResults
