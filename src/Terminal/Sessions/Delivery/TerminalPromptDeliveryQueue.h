#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/Delivery/TerminalDeliveryError.h"
#include "Terminal/Sessions/Delivery/TerminalDeliveryTicket.h"
#include "Terminal/Sessions/Delivery/TerminalInjectionComposerRequirement.h"

namespace qm {

class EffectCancellationToken;

// The prompts a session has accepted but not yet ended: a FIFO, the item being
// written, and the hold after a write before the next one may start. Every item
// ends exactly once on its ticket, as written, cancelled or failed, however many
// copies of it are ended. What the screen allows is asked of the owner through
// Hooks. Main thread only.
class TerminalPromptDeliveryQueue : public QObject {
    Q_OBJECT

public:
    // One accepted request; copies share its ticket so it ends once.
    struct Item {
        QString prompt;
        bool submit = false;
        TerminalInjectionComposerRequirement composerRequirement = TerminalInjectionComposerRequirement::empty;
        std::optional<QString> expectedDraftIdentity;
        bool allowsPromptCycleDraftInsertion = false;
        std::shared_ptr<EffectCancellationToken> cancellationToken;
        TerminalDeliveryTicket ticket;

        bool isCancelled() const;
    };

    // What the screen says of the head of the queue.
    struct HeadVerdict {
        enum class Kind { wait, deliver, fail };
        Kind kind = Kind::wait;
        // For fail: why the item ends.
        std::optional<TerminalDeliveryError> failure;

        static HeadVerdict wait() { return {}; }
        static HeadVerdict deliver() { return {Kind::deliver, {}}; }
        static HeadVerdict fail(TerminalDeliveryError error) { return {Kind::fail, std::move(error)}; }
    };

    struct Hooks {
        // Whether the child still runs: nothing starts or settles once it stopped.
        std::function<bool()> isLive;
        // Whether the head may go now. It may run observers that move the queue.
        std::function<HeadVerdict(const Item& head)> judgeHead;
        // Writes the item just made active. It ends the item's ticket and calls
        // hold(generation, ...) so the queue can move on.
        std::function<void(const Item& item, std::uint64_t generation)> perform;
        // After a hold ends, before the next item is tried: re-read the screen.
        std::function<void()> refresh;
    };

    // How long the queue holds after a write before it starts the next item.
    static constexpr std::chrono::milliseconds submitSettleDelay{350};
    static constexpr std::chrono::milliseconds insertSettleDelay{50};

    TerminalPromptDeliveryQueue(Clock& clock, Hooks hooks, QObject* parent = nullptr);

    qsizetype queuedCount() const { return m_queued.size(); }
    bool hasActive() const { return m_active.has_value(); }
    bool isInFlight() const { return m_inFlight; }
    // Nothing queued, active or in flight.
    bool isIdle() const { return m_queued.isEmpty() && !m_active && !m_inFlight; }
    // Counts deliveries started and interrupted; a hold of an older one does nothing.
    std::uint64_t generation() const { return m_generation; }

    void enqueue(Item item);
    // Makes `item` the active delivery, bypassing the queue, and performs it.
    void start(Item item);
    // Starts the head when the screen allows it; fails or cancels heads that may
    // not go, in order, until one starts or one must wait.
    void deliverNext();
    // Ends delivery `generation` after `delay`; the queue then moves on.
    void hold(std::uint64_t generation, Nanoseconds delay);
    // The child stopped or restarted: the delivery in flight will not settle.
    void interrupt();
    // Forgets the active item without ending it (it already ended).
    void dropActive() { m_active.reset(); }
    // Fails the active and every queued item with `reason`. Items already ended
    // are left as they were. Returns how many failed with nobody awaiting their ticket.
    int failPending(const TerminalDeliveryError& reason);

Q_SIGNALS:
    // A hold ended and the queue may move.
    void deliveryChanged();

private:
    Clock& m_clock;
    Hooks m_hooks;
    QList<Item> m_queued;
    std::optional<Item> m_active;
    bool m_inFlight = false;
    std::uint64_t m_generation = 0;
};

}  // namespace qm
