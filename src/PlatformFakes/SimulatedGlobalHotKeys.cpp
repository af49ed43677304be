#include "PlatformFakes/SimulatedGlobalHotKeys.h"

namespace qm {

namespace {

quint64 combinationKey(quint32 keyCode, quint32 modifiers) { return (quint64(keyCode) << 32) | modifiers; }

QString combinationText(quint32 keyCode, quint32 modifiers) {
    return QString::number(keyCode) + u'/' + QString::number(modifiers);
}

}  // namespace

bool SimulatedGlobalHotKeys::installEventHandler(EventHandler handler) {
    ++m_installCalls;
    if (!m_eventSourceAvailable) return false;
    m_handler = std::move(handler);
    return true;
}

void SimulatedGlobalHotKeys::removeEventHandler() { m_handler = nullptr; }

std::expected<HotKeyHandle, std::int32_t> SimulatedGlobalHotKeys::registerHotKey(quint32 keyCode, quint32 modifiers,
                                                                                 HotKeyIdentifier identifier) {
    ++m_registerCalls;
    m_operations.append(QStringLiteral("register ") + combinationText(keyCode, modifiers));
    if (!m_eventSourceAvailable) return std::unexpected(noEventSourceStatus);
    if (m_heldElsewhere.contains(combinationKey(keyCode, modifiers))) return std::unexpected(heldElsewhereStatus);
    const HotKeyHandle handle = m_nextHandle++;
    m_registrations.append({handle, keyCode, modifiers, identifier});
    return handle;
}

void SimulatedGlobalHotKeys::unregisterHotKey(HotKeyHandle handle) {
    for (const Registration& registration : std::as_const(m_registrations)) {
        if (registration.handle == handle)
            m_operations.append(QStringLiteral("unregister ") +
                                combinationText(registration.keyCode, registration.modifiers));
    }
    m_registrations.removeIf([handle](const Registration& registration) { return registration.handle == handle; });
}

void SimulatedGlobalHotKeys::holdByAnotherApplication(quint32 keyCode, quint32 modifiers) {
    m_heldElsewhere.insert(combinationKey(keyCode, modifiers));
}

void SimulatedGlobalHotKeys::press(quint32 keyCode, quint32 modifiers) {
    deliver(HotKeyEventKind::pressed, keyCode, modifiers);
}

void SimulatedGlobalHotKeys::release(quint32 keyCode, quint32 modifiers) {
    deliver(HotKeyEventKind::released, keyCode, modifiers);
}

void SimulatedGlobalHotKeys::deliver(HotKeyEventKind kind, quint32 keyCode, quint32 modifiers) {
    if (!m_handler) return;
    for (const Registration& registration : std::as_const(m_registrations)) {
        if (registration.keyCode == keyCode && registration.modifiers == modifiers) {
            m_handler(kind, registration.identifier);
            return;
        }
    }
}

}  // namespace qm
