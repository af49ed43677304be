#include "UI/Window/QuickFolderPicker.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcFolderPicker, "folder-picker")

namespace qm {
namespace {

// Turns the dialog's QML signals into one C++ signal that can be awaited. It
// lives in the awaiting coroutine's frame, so the queued resume always finds it.
class DialogOutcome final : public QObject {
    Q_OBJECT
public:
    Q_SLOT void accept() { Q_EMIT finished(true); }
    Q_SLOT void reject() { Q_EMIT finished(false); }
Q_SIGNALS:
    void finished(bool accepted);
};

bool connectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    const QMetaObject* senderMeta = sender->metaObject();
    const QMetaObject* receiverMeta = receiver->metaObject();
    const int signalIndex = senderMeta->indexOfSignal(signal);
    const int slotIndex = receiverMeta->indexOfSlot(slot);
    if (signalIndex < 0 || slotIndex < 0) return false;
    return static_cast<bool>(
        QObject::connect(sender, senderMeta->method(signalIndex), receiver, receiverMeta->method(slotIndex)));
}

// The window a sheet would hang from: the focused one, else the first visible one.
QWindow* hostWindow() {
    if (QWindow* focused = QGuiApplication::focusWindow()) return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) return window;
    }
    return nullptr;
}

}  // namespace

QuickFolderPicker::QuickFolderPicker(QQmlEngine& engine, QObject* parent) : QObject(parent), m_engine(&engine) {}

QObject* QuickFolderPicker::makeDialog(QWindow* host) {
    if (!m_engine) return nullptr;
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Quillmere/UI/FolderPickerDialog.qml")));
    QObject* dialog = component.create();
    if (!dialog) {
        for (const QQmlError& error : component.errors())
            qCWarning(lcFolderPicker, "event=dialog_not_loaded line=%d", error.line());
        return nullptr;
    }
    dialog->setParent(this);
    if (host) dialog->setProperty("parentWindow", QVariant::fromValue(host));
    return dialog;
}

QCoro::Task<std::optional<QString>> QuickFolderPicker::chooseFolder() {
    QPointer<QuickFolderPicker> self(this);
    QPointer<QObject> dialog = makeDialog(hostWindow());
    if (!dialog) co_return std::nullopt;
    DialogOutcome outcome;
    const bool connected = connectByName(dialog, "accepted()", &outcome, "accept()") &&
                           connectByName(dialog, "rejected()", &outcome, "reject()");
    // A picker torn down mid-question takes its dialog along: that ends the wait as a cancel.
    QObject::connect(dialog, &QObject::destroyed, &outcome, &DialogOutcome::reject);
    if (!connected) {
        delete dialog;
        co_return std::nullopt;
    }
    QMetaObject::invokeMethod(dialog, "open");
    if (!dialog->property("visible").toBool()) {
        qCWarning(lcFolderPicker, "event=dialog_not_shown");
        delete dialog;
        co_return std::nullopt;
    }

    const std::optional<bool> accepted = co_await qCoro(&outcome, &DialogOutcome::finished);

    if (!self || !dialog) co_return std::nullopt;
    const QUrl folder = dialog->property("selectedFolder").toUrl();
    dialog->deleteLater();
    if (!accepted.value_or(false) || !folder.isLocalFile()) co_return std::nullopt;
    co_return QDir::cleanPath(folder.toLocalFile());
}

}  // namespace qm

#include "QuickFolderPicker.moc"
