#pragma once

#include <optional>

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Core/AppShell/TerminalPresentationMode.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class CanvasStore;

// Switches agent cards of one canvas store between their terminal and their native
// chat, now or once the agent settles; owned by the store. Main thread only.
class CanvasPresentationSwitcher : public QObject {
    Q_OBJECT

public:
    // A presentation switch that waits for the card's agent to settle.
    struct PendingSwitch {
        // Already resolved for the card's agent.
        TerminalPresentationMode mode = TerminalPresentationMode::terminal;
        // The conversation the switch must open; none when the request named none.
        std::optional<QString> conversationID;
        bool startsNewConversation = false;
        bool operator==(const PendingSwitch&) const = default;
    };

    CanvasPresentationSwitcher(CanvasStore& store, Clock& clock);
    ~CanvasPresentationSwitcher() override;

    const QHash<QUuid, PendingSwitch>& pendingPresentationSwitches() const { return m_pending; }
    const QHash<QUuid, TerminalPresentationMode>& conversationChoiceRequests() const { return m_choiceRequests; }

    // Switches the card now, defers the switch until its agent settles (with a
    // hint saying on what), or refuses with a hint. Asking for the presentation the
    // card has cancels a waiting switch.
    void setPresentation(const QUuid& nodeID, TerminalPresentationMode mode,
                         const std::optional<QString>& conversationID = std::nullopt,
                         bool startsNewConversation = false);
    // The clause completing "Switching to {Mode} when {clause}."; none when nothing
    // blocks a switch to `mode` now.
    std::optional<QString> presentationDeferral(const QUuid& nodeID,
                                                std::optional<TerminalPresentationMode> mode) const;
    // Why no switch is possible at all (the card has no terminal session); none otherwise.
    std::optional<QString> presentationBlockReason(const QUuid& nodeID, TerminalPresentationMode mode,
                                                   bool hasExplicitConversation) const;
    // The mode of the card's waiting switch.
    std::optional<TerminalPresentationMode> pendingPresentation(const QUuid& nodeID) const;
    // The conversation picker answered (or dismissed) the card's request.
    void clearConversationChoiceRequest(const QUuid& nodeID);
    // The card left the canvas: its waiting switch and choice request go with it.
    void forget(const QUuid& nodeID);

Q_SIGNALS:
    void pendingPresentationSwitchesChanged();
    void conversationChoiceRequestsChanged();

private:
    void deferPresentation(const QUuid& nodeID, const PendingSwitch& pending, const QString& reason);
    void performPresentationSwitch(const QUuid& nodeID, TerminalPresentationMode mode,
                                   const std::optional<QString>& conversationID, bool startsNewConversation);
    void dropPendingPresentationSwitch(const QUuid& nodeID);
    // The deferral watcher: every 0.4 s until the waiting switch can happen.
    void schedulePresentationWatch(const QUuid& nodeID);
    void watchPendingPresentation(const QUuid& nodeID);

    CanvasStore& m_store;
    Clock& m_clock;
    QHash<QUuid, PendingSwitch> m_pending;
    QHash<QUuid, TerminalPresentationMode> m_choiceRequests;
    QHash<QUuid, TimerId> m_watchers;
};

}  // namespace qm
