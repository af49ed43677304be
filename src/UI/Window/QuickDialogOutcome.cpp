#include "UI/Window/QuickDialogOutcome.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QWindow>

#include "Foundation/Runtime/Logging.h"

namespace qm {
namespace {

QM_LOGGING_CATEGORY(lcQuickDialog, "dialogs")

bool connectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    const QMetaObject* senderMeta = sender->metaObject();
    const QMetaObject* receiverMeta = receiver->metaObject();
    const int signalIndex = senderMeta->indexOfSignal(signal);
    const int slotIndex = receiverMeta->indexOfSlot(slot);
    if (signalIndex < 0 || slotIndex < 0) return false;
    return static_cast<bool>(
        QObject::connect(sender, senderMeta->method(signalIndex), receiver, receiverMeta->method(slotIndex)));
}

}  // namespace

bool QuickDialogOutcome::watch(QObject* dialog) {
    const bool connected =
        connectByName(dialog, "accepted()", this, "accept()") && connectByName(dialog, "rejected()", this, "reject()");
    QObject::connect(dialog, &QObject::destroyed, this, &QuickDialogOutcome::reject);
    return connected;
}

QWindow* quickDialogFallbackHost() {
    if (QWindow* focused = QGuiApplication::focusWindow()) return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) return window;
    }
    return nullptr;
}

void handOverShownQuickDialog(QObject* dialog, const char* popupType) {
    auto* window = dialog->property("parentWindow").value<QWindow*>();
    if (!window) return;
    QObject* popup = nullptr;
    for (QObject* candidate : window->findChildren<QObject*>()) {
        if (candidate->inherits(popupType) && candidate->property("visible").toBool()) popup = candidate;
    }
    if (!popup) return;
    // Qt moves the popup onto the window when it shows and leaves it there when the dialog
    // goes: without this every question would leave one more hidden popup, with its list and
    // icons, on the window until the window closes. Later, because the dialog's helper still
    // holds the popup while it is torn down.
    QObject::connect(dialog, &QObject::destroyed, popup, &QObject::deleteLater);
    dialog->setProperty("shownPopup", QVariant::fromValue(popup));
    for (QObject* part : popup->findChildren<QObject*>()) {
        if (part->inherits("QQuickFolderBreadcrumbBar")) {
            dialog->setProperty("shownPathBar", QVariant::fromValue(part));
            break;
        }
    }
}

QString quickDialogStartFolder(const QString& workspaceFolder) {
    if (!workspaceFolder.isEmpty() && QFileInfo(workspaceFolder).isDir()) return QDir::cleanPath(workspaceFolder);
    return QDir::homePath();
}

QCoro::Task<bool> askQuickDialog(QPointer<QObject> dialog, const char* popupType) {
    if (!dialog) co_return false;
    // Lives in this frame, so the queued resume always finds it; a dialog torn down
    // mid-question ends the wait as a cancel.
    QuickDialogOutcome outcome;
    if (!outcome.watch(dialog)) {
        delete dialog;
        co_return false;
    }
    QMetaObject::invokeMethod(dialog, "open");
    if (!dialog->property("visible").toBool()) {
        qCWarning(lcQuickDialog, "event=dialog_not_shown popup=%s", popupType ? popupType : "sheet");
        delete dialog;
        co_return false;
    }
    if (popupType) handOverShownQuickDialog(dialog, popupType);
    const std::optional<bool> accepted = co_await qCoro(&outcome, &QuickDialogOutcome::finished);
    co_return accepted.value_or(false) && dialog;
}

}  // namespace qm
