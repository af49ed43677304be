#include "Core/AppShell/HotkeyManager.h"

#include <QCoreApplication>
#include <QPointer>

#include "Foundation/Runtime/Logging.h"
#include "Platform/Linux/X11GlobalHotKeys.h"

namespace qm {

QM_LOGGING_CATEGORY(lcHotkey, "hotkey")

HotkeyManager::HotkeyManager(GlobalHotKeys& system, QObject* parent) : QObject(parent), m_system(system) {}

HotkeyManager::HotkeyManager(QObject* parent) : HotkeyManager(std::make_unique<X11GlobalHotKeys>(), parent) {}

HotkeyManager::HotkeyManager(std::unique_ptr<GlobalHotKeys> system, QObject* parent)
    : QObject(parent), m_ownedSystem(std::move(system)), m_system(*m_ownedSystem) {}

HotkeyManager::~HotkeyManager() {
    unregister();
    if (m_handlerInstalled) m_system.removeEventHandler();
}

bool HotkeyManager::installEventHandler() {
    if (m_handlerInstalled) return true;
    // The signal goes out when the queued call runs, so a receiver connected in the
    // meantime hears it.
    QPointer<HotkeyManager> self(this);
    m_handlerInstalled = m_system.installEventHandler([self](HotKeyEventKind kind, HotKeyIdentifier identifier) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, kind, identifier] {
                if (!self) return;
                if (kind == HotKeyEventKind::released) {
                    if (identifier.id == voiceSlot) Q_EMIT self->voiceReleased();
                    return;
                }
                if (identifier.id == screenshotSlot) {
                    Q_EMIT self->screenshotRequested();
                } else {
                    Q_EMIT self->activated();
                }
            },
            Qt::QueuedConnection);
    });
    return m_handlerInstalled;
}

bool HotkeyManager::registerHotkey(quint32 keyCode, quint32 modifiers) {
    return registerSlot(voiceSlot, keyCode, modifiers);
}

bool HotkeyManager::registerScreenshot(quint32 keyCode, quint32 modifiers) {
    return registerSlot(screenshotSlot, keyCode, modifiers);
}

bool HotkeyManager::registerSlot(quint32 slot, quint32 keyCode, quint32 modifiers) {
    if (!installEventHandler()) return false;
    const auto current = m_bindings.bindings.constFind(slot);
    if (current != m_bindings.bindings.cend() && current->keyCode == keyCode && current->modifiers == modifiers)
        return true;
    for (auto it = m_bindings.bindings.cbegin(); it != m_bindings.bindings.cend(); ++it) {
        if (it.key() != slot && it->keyCode == keyCode && it->modifiers == modifiers) return false;
    }

    const auto registered = m_system.registerHotKey(keyCode, modifiers, HotKeyIdentifier{signature, slot});
    if (!registered) {
        qCWarning(lcHotkey, "Quillmere: failed to register hotkey slot %u (status %d)", slot, registered.error());
        return false;
    }
    // The new combination is in place before the old one goes, so the slot is
    // never without a shortcut.
    const std::optional<Registry::Binding> previous =
        current != m_bindings.bindings.cend() ? std::optional(*current) : std::nullopt;
    m_bindings.bindings.insert(slot, Registry::Binding{keyCode, modifiers, *registered});
    if (previous) m_system.unregisterHotKey(previous->handle);
    return true;
}

void HotkeyManager::unregister() {
    for (const quint32 slot : {voiceSlot, screenshotSlot}) {
        const auto it = m_bindings.bindings.constFind(slot);
        if (it == m_bindings.bindings.cend()) continue;
        const HotKeyHandle handle = it->handle;
        m_bindings.bindings.erase(it);
        m_system.unregisterHotKey(handle);
    }
}

std::optional<HotkeyManager::Registry::Binding> HotkeyManager::binding(quint32 slot) const {
    const auto it = m_bindings.bindings.constFind(slot);
    if (it == m_bindings.bindings.cend()) return std::nullopt;
    return *it;
}

}  // namespace qm
