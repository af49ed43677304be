#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "Platform/DesktopError.h"

// The shapes of the daemon's tool results, and the readers of their arguments. Pure.
namespace qm::ControlDaemon::ToolResults {

// {"isError", "content": [one text], "structuredContent" when given}.
QJsonObject result(const QString& text, const std::optional<QJsonObject>& structured, bool isError = false);
// A failed tool: the text, and {"message"} as its structured content.
QJsonObject error(const QString& text);
// A failure the caller reads by its code: {"code", "message"}.
QJsonObject failure(const QString& code, const QString& message);
// A call refused before anything was read or sent: {"status": "refused", "refusal": {"code", "message"}}.
QJsonObject refused(const QString& code, const QString& message);
// Input asked for in the background: refused, so the application repeats it in front.
QJsonObject backgroundRefusal(const QString& tool);
// The desktop layer's failure as the model reads it.
QJsonObject desktopFailure(DesktopError cause);
// The effect went out; `confirmed` only when its change was seen afterwards.
QJsonObject effect(const QString& text, bool confirmed, QJsonObject details = {});

// An integer argument read leniently; none when absent or not a number.
std::optional<qint64> integer(const QJsonObject& args, const char* key);

}  // namespace qm::ControlDaemon::ToolResults
