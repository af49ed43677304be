#include "PlatformFakes/SimulatedGlobalHotKeys.h"

namespace qm {

namespace {

quint64 combinationKey(quint32 keyCode, quint32 modifiers) { return (quint64(keyCode) << 32) | modifiers; }

QString combinationText(quint32 keyCode, quint32 modifiers) {
    return QString::number(keyCode) + u'/' + QString::number(modifiers);
}

}  // namespace

bool SimulatedGlobalHotKeys::installEventHandler(EventHandler handler) {
    ++installCalls_;
    if (!eventSourceAvailable_) return false;
    handler_ = std::move(handler);
    return true;
}

void SimulatedGlobalHotKeys::removeEventHandler() { handler_ = nullptr; }

std::expected<HotKeyHandle, std::int32_t> SimulatedGlobalHotKeys::registerHotKey(quint32 keyCode, quint32 modifiers,
                                                                                  HotKeyIdentifier identifier) {
    ++registerCalls_;
    operations_.append(QStringLiteral("register ") + combinationText(keyCode, modifiers));
    if (!eventSourceAvailable_) return std::unexpected(noEventSourceStatus);
    if (heldElsewhere_.contains(combinationKey(keyCode, modifiers))) return std::unexpected(heldElsewhereStatus);
    const HotKeyHandle handle = nextHandle_++;
    registrations_.append({handle, keyCode, modifiers, identifier});
    return handle;
}

void SimulatedGlobalHotKeys::unregisterHotKey(HotKeyHandle handle) {
    for (const Registration& registration : std::as_const(registrations_)) {
        if (registration.handle == handle)
            operations_.append(QStringLiteral("unregister ") + combinationText(registration.keyCode, registration.modifiers));
    }
    registrations_.removeIf([handle](const Registration& registration) { return registration.handle == handle; });
}

void SimulatedGlobalHotKeys::holdByAnotherApplication(quint32 keyCode, quint32 modifiers) {
    heldElsewhere_.insert(combinationKey(keyCode, modifiers));
}

void SimulatedGlobalHotKeys::press(quint32 keyCode, quint32 modifiers) {
    deliver(HotKeyEventKind::pressed, keyCode, modifiers);
}

void SimulatedGlobalHotKeys::release(quint32 keyCode, quint32 modifiers) {
    deliver(HotKeyEventKind::released, keyCode, modifiers);
}

void SimulatedGlobalHotKeys::deliver(HotKeyEventKind kind, quint32 keyCode, quint32 modifiers) {
    if (!handler_) return;
    for (const Registration& registration : std::as_const(registrations_)) {
        if (registration.keyCode == keyCode && registration.modifiers == modifiers) {
            handler_(kind, registration.identifier);
            return;
        }
    }
}

}  // namespace qm
