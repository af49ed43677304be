#pragma once

#include <QList>
#include <QSet>
#include <QStringList>

#include "Platform/GlobalHotKeys.h"

namespace qm {

// Hot keys without a keyboard: tests register, press and release combinations
// and make some of them held by another application.
class SimulatedGlobalHotKeys final : public GlobalHotKeys {
public:
    struct Registration {
        HotKeyHandle handle = 0;
        quint32 keyCode = 0;
        quint32 modifiers = 0;
        HotKeyIdentifier identifier;
    };

    bool installEventHandler(EventHandler handler) override;
    void removeEventHandler() override;
    std::expected<HotKeyHandle, std::int32_t> registerHotKey(quint32 keyCode, quint32 modifiers,
                                                             HotKeyIdentifier identifier) override;
    void unregisterHotKey(HotKeyHandle handle) override;

    // Status a refused registration reports, as X reports a grab held elsewhere.
    static constexpr std::int32_t heldElsewhereStatus = 10;

    // False: no event source, as on a desktop without an X display.
    void setEventSourceAvailable(bool available) { m_eventSourceAvailable = available; }
    void holdByAnotherApplication(quint32 keyCode, quint32 modifiers);

    // Delivers the event to the handler when this combination is registered.
    void press(quint32 keyCode, quint32 modifiers);
    void release(quint32 keyCode, quint32 modifiers);

    const QList<Registration>& registrations() const { return m_registrations; }
    // "register <key>/<modifiers>" and "unregister <key>/<modifiers>", in order.
    const QStringList& operations() const { return m_operations; }
    int registerCalls() const { return m_registerCalls; }
    int installCalls() const { return m_installCalls; }
    bool hasEventHandler() const { return static_cast<bool>(m_handler); }

private:
    void deliver(HotKeyEventKind kind, quint32 keyCode, quint32 modifiers);

    EventHandler m_handler;
    bool m_eventSourceAvailable = true;
    QSet<quint64> m_heldElsewhere;
    QList<Registration> m_registrations;
    QStringList m_operations;
    HotKeyHandle m_nextHandle = 1;
    int m_registerCalls = 0;
    int m_installCalls = 0;
};

}  // namespace qm
