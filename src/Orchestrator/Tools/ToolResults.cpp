#include "Orchestrator/Tools/ToolResults.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "Foundation/Json/StoredJson.h"

namespace qm::ToolResults {

QJsonObject cancelledBeforeLocalCommit() {
    return {
        {"status", "cancelled"},
        {"verified", false},
        {"note", "The request was cancelled before the local effect committed."},
    };
}

QJsonObject accessibilityPermissionMissing() {
    return {
        {"error",
         "Accessibility is not available: the desktop's accessibility bus does not answer Quillmere, so it cannot "
         "click, type, or read controls in other apps. Tell the user to run Quillmere in an X11 session or GNOME on "
         "Wayland so other apps can be controlled, then try again."},
        {"status", "needs_user"},
        {"verified", true},
        {"failure_code", "accessibility_permission_missing"},
    };
}

QJsonObject computerControlDisabled() {
    return {
        {"error", "Computer Control is off in Quillmere Settings."},
        {"status", "needs_user"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "computer_control_disabled"},
    };
}

QJsonObject returnEmbargoHeld() {
    return {
        {"error",
         "The text was just typed into the external app, so this same request will not also press Return. Tell the "
         "user the text is in place and that saying 'press return' (or 'send it') will submit it."},
        {"status", "needs_user"},
        {"verified", true},
        {"effect_committed", false},
    };
}

QJsonObject handlerFailed() {
    return {
        {"error", "The action stopped unexpectedly, so what it changed is not known."},
        {"status", "failed"},
        {"verified", false},
        {"partial_changes_possible", true},
    };
}

QJsonObject notAvailable() {
    return {
        {"error", "This version of Quillmere cannot do that yet, so nothing was done."},
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "tool_not_available"},
    };
}

QJsonObject unregisteredTool(const QString& name) {
    return {
        {"error", QStringLiteral("Tool ") + name + QStringLiteral(" is not registered in Quillmere's safety policy.")}};
}

QJsonObject failed(const QString& message) { return {{"error", message}, {"status", "failed"}, {"verified", true}}; }

QString terminalID(const QUuid& id) { return StoredJson::uuidText(id).left(8); }

QJsonObject refused(const QString& message, const QString& failureCode) {
    QJsonObject result = failed(message);
    result.insert("effect_committed", false);
    if (!failureCode.isEmpty()) result.insert("failure_code", failureCode);
    return result;
}

QJsonObject succeeded(bool verified, const QJsonObject& extra) {
    QJsonObject result = extra;
    result.insert("status", "succeeded");
    result.insert("verified", verified);
    return result;
}

QString jsonList(const QStringList& names) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
}

}  // namespace qm::ToolResults
