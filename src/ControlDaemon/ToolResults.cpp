#include "ControlDaemon/ToolResults.h"

#include <QJsonArray>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::ControlDaemon::ToolResults {

QJsonObject result(const QString& text, const std::optional<QJsonObject>& structured, bool isError) {
    QJsonObject result{{"isError", isError}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    if (structured) result.insert("structuredContent", *structured);
    return result;
}

QJsonObject error(const QString& text) { return result(text, QJsonObject{{"message", text}}, true); }

QJsonObject failure(const QString& code, const QString& message) {
    return result(message, QJsonObject{{"code", code}, {"message", message}}, true);
}

QJsonObject refused(const QString& code, const QString& message) {
    return result(message,
                  QJsonObject{{"status", "refused"}, {"refusal", QJsonObject{{"code", code}, {"message", message}}}},
                  true);
}

QJsonObject backgroundRefusal(const QString& tool) {
    return refused("background_unavailable",
                   QStringLiteral("Background delivery of %1 was refused: this desktop delivers input to the front "
                                  "window only. Repeat it in the foreground.")
                       .arg(tool));
}

QJsonObject desktopFailure(DesktopError cause) {
    switch (cause) {
    case DesktopError::waylandSession:
        return error(
            QStringLiteral("This is a Wayland session: other apps' windows cannot be listed, moved or sent "
                           "keys and clicks; act through each control's own accessibility action."));
    case DesktopError::noDisplay: return error(QStringLiteral("There is no display to control."));
    case DesktopError::notTrusted:
        return error(QStringLiteral("The accessibility bus is not answering; other apps cannot be read."));
    case DesktopError::noSuchApplication: return error(QStringLiteral("That app is not running or stopped answering."));
    case DesktopError::noSuchWindow: return failure("window_id_not_found", QStringLiteral("That window is gone."));
    case DesktopError::noSuchElement:
        return refused("stale_element_token", QStringLiteral("That element is gone; read the window again."));
    case DesktopError::elementRefused: return error(QStringLiteral("The element refused that action."));
    case DesktopError::noReply:
        return error(QStringLiteral("The app did not answer in time; the action may or may not have happened."));
    default: return error(describe(cause));
    }
}

QJsonObject effect(const QString& text, bool confirmed, QJsonObject details) {
    details.insert("effect", confirmed ? "confirmed" : "sent");
    details.insert("verified", confirmed);
    return result(text, details);
}

std::optional<qint64> integer(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    return DriverToolVocabulary::intValue(value);
}

}  // namespace qm::ControlDaemon::ToolResults
