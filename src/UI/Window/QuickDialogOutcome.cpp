#include "UI/Window/QuickDialogOutcome.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QWindow>

namespace qm {
namespace {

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

}  // namespace qm
