#include "ControlDaemon/DaemonResults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace qm::ControlDaemon::DaemonResults {
namespace {

QByteArray envelopeLine(const QJsonObject& envelope) {
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

QJsonObject toolError(const QString& text) {
    return {{"isError", true}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

QByteArray answered(const QJsonObject& result) { return envelopeLine({{"ok", true}, {"result", result}}); }

QByteArray rejected(const QString& error) { return envelopeLine({{"ok", false}, {"error", error}}); }

}  // namespace qm::ControlDaemon::DaemonResults
