#include "Core/AppShell/HotkeyManager.h"

#include <QCoreApplication>
#include <QPointer>

#include "Foundation/Runtime/Logging.h"
#include "Platform/Linux/X11GlobalHotKeys.h"

namespace qm {

QM_LOGGING_CATEGORY(lcHotkey, "hotkey")

HotkeyManager::HotkeyManager(GlobalHotKeys& system, QObject* parent) : QObject(parent), system_(system) {}

HotkeyManager::HotkeyManager(QObject* parent) : HotkeyManager(std::make_unique<X11GlobalHotKeys>(), parent) {}

HotkeyManager::HotkeyManager(std::unique_ptr<GlobalHotKeys> system, QObject* parent)
    : QObject(parent), ownedSystem_(std::move(system)), system_(*ownedSystem_) {}

HotkeyManager::~HotkeyManager() {
    unregister();
    if (handlerInstalled_) system_.removeEventHandler();
}

bool HotkeyManager::installEventHandler() {
    if (handlerInstalled_) return true;
    // The callbacks are read when the queued call runs, so one replaced in the
    // meantime is the one called.
    QPointer<HotkeyManager> self(this);
    handlerInstalled_ = system_.installEventHandler([self](HotKeyEventKind kind, HotKeyIdentifier identifier) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, kind, identifier] {
            if (!self) return;
            if (kind == HotKeyEventKind::released) {
                if (identifier.id == voiceSlot && self->onVoiceRelease) self->onVoiceRelease();
                return;
            }
            if (identifier.id == screenshotSlot) {
                if (self->onScreenshot) self->onScreenshot();
            } else if (self->onActivate) {
                self->onActivate();
            }
        }, Qt::QueuedConnection);
    });
    return handlerInstalled_;
}

bool HotkeyManager::registerHotkey(quint32 keyCode, quint32 modifiers) {
    return registerSlot(voiceSlot, keyCode, modifiers);
}

bool HotkeyManager::registerScreenshot(quint32 keyCode, quint32 modifiers) {
    return registerSlot(screenshotSlot, keyCode, modifiers);
}

bool HotkeyManager::registerSlot(quint32 slot, quint32 keyCode, quint32 modifiers) {
    if (!installEventHandler()) return false;
    const auto current = bindings_.bindings.constFind(slot);
    if (current != bindings_.bindings.cend() && current->keyCode == keyCode && current->modifiers == modifiers)
        return true;
    for (auto it = bindings_.bindings.cbegin(); it != bindings_.bindings.cend(); ++it) {
        if (it.key() != slot && it->keyCode == keyCode && it->modifiers == modifiers) return false;
    }

    const auto registered = system_.registerHotKey(keyCode, modifiers, HotKeyIdentifier{signature, slot});
    if (!registered) {
        qCWarning(lcHotkey).noquote() << QStringLiteral("Quillmere: failed to register hotkey slot %1 (status %2)")
                                             .arg(slot)
                                             .arg(registered.error());
        return false;
    }
    // The new combination is in place before the old one goes, so the slot is
    // never without a shortcut.
    const std::optional<Registry::Binding> previous =
        current != bindings_.bindings.cend() ? std::optional(*current) : std::nullopt;
    bindings_.bindings.insert(slot, Registry::Binding{keyCode, modifiers, *registered});
    if (previous) system_.unregisterHotKey(previous->handle);
    return true;
}

void HotkeyManager::unregister() {
    for (const quint32 slot : {voiceSlot, screenshotSlot}) {
        const auto it = bindings_.bindings.constFind(slot);
        if (it == bindings_.bindings.cend()) continue;
        const HotKeyHandle handle = it->handle;
        bindings_.bindings.erase(it);
        system_.unregisterHotKey(handle);
    }
}

std::optional<HotkeyManager::Registry::Binding> HotkeyManager::binding(quint32 slot) const {
    const auto it = bindings_.bindings.constFind(slot);
    if (it == bindings_.bindings.cend()) return std::nullopt;
    return *it;
}

}  // namespace qm
