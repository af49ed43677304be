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
#include "Terminal/Sessions/Delivery/TerminalInjectionComposerRequirement.h"

namespace qm {

class EffectCancellationToken;

// The prompts a session has accepted but not yet ended: a FIFO, the item being
// written, and the hold after a write before the next one may start. Every item
// ends exactly once, as written, cancelled or failed, however many copies of it
// are reported. What the screen allows is asked of the owner through Hooks.
// Main thread only.
class TerminalPromptDeliveryQueue : public QObject {
    Q_OBJECT

public:
    enum class Outcome { pending, written, ended };

    // One accepted request; copies share its outcome so it is reported once.
    struct Item {
        QString prompt;
        bool submit = false;
        TerminalInjectionComposerRequirement composerRequirement = TerminalInjectionComposerRequirement::empty;
        std::optional<QString> expectedDraftIdentity;
        bool allowsPromptCycleDraftInsertion = false;
        std::shared_ptr<EffectCancellationToken> cancellationToken;
        std::function<void()> onWritten;
        std::function<void(bool)> onCancelled;
        std::function<void(const QString&)> onFailure;
        std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>(Outcome::pending);

        bool isCancelled() const;
    };

    // What the screen says of the head of the queue.
    struct HeadVerdict {
        enum class Kind { wait, deliver, fail };
        Kind kind = Kind::wait;
        // For fail: what the item is told.
        QString failure;

        static HeadVerdict wait() { return {}; }
        static HeadVerdict deliver() { return {Kind::deliver, {}}; }
        static HeadVerdict fail(QString message) { return {Kind::fail, std::move(message)}; }
    };

    struct Hooks {
        // Whether the child still runs: nothing starts or settles once it stopped.
        std::function<bool()> isLive;
        // Whether the head may go now. It may run observers that move the queue.
        std::function<HeadVerdict(const Item& head)> judgeHead;
        // Writes the item just made active. It reports the outcome and calls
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
    // Forgets the active item without reporting it (it was already told).
    void dropActive() { m_active.reset(); }
    // Fails the active and every queued item with `reason`. Items already ended
    // are left as they were. Returns how many failed without an onFailure to hear it.
    int failPending(const QString& reason);

    // The first report of an item wins; later ones do nothing.
    static void reportWritten(const Item& item);
    static void reportCancelled(const Item& item);
    // False when the item had already ended.
    static bool reportFailure(const Item& item, const QString& message);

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
