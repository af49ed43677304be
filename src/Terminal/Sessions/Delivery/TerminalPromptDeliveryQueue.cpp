#include "Terminal/Sessions/Delivery/TerminalPromptDeliveryQueue.h"

#include <QPointer>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

bool TerminalPromptDeliveryQueue::Item::isCancelled() const {
    return cancellationToken && cancellationToken->isCancelled();
}

TerminalPromptDeliveryQueue::TerminalPromptDeliveryQueue(Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent), m_clock(clock), m_hooks(std::move(hooks)) {}

void TerminalPromptDeliveryQueue::enqueue(Item item) { m_queued.append(std::move(item)); }

void TerminalPromptDeliveryQueue::start(Item item) {
    m_active = item;
    m_inFlight = true;
    const std::uint64_t generation = ++m_generation;
    m_hooks.perform(item, generation);
}

void TerminalPromptDeliveryQueue::deliverNext() {
    const QPointer<TerminalPromptDeliveryQueue> self(this);
    while (self && m_hooks.isLive() && !m_inFlight && !m_queued.isEmpty()) {
        const Item head = m_queued.first();
        const HeadVerdict verdict = m_hooks.judgeHead(head);
        if (!self || verdict.kind == HeadVerdict::Kind::wait) return;

        // Observers of a readiness change may have moved the queue meanwhile.
        if (m_inFlight || m_queued.isEmpty() || !m_queued.first().ticket.isSameDelivery(head.ticket)) continue;
        Item taken = m_queued.takeFirst();
        if (verdict.kind == HeadVerdict::Kind::fail) {
            taken.ticket.finishFailed(*verdict.failure);
            continue;
        }
        if (taken.isCancelled()) {
            taken.ticket.finishCancelled();
            continue;
        }
        start(std::move(taken));
        return;
    }
}

void TerminalPromptDeliveryQueue::hold(std::uint64_t generation, Nanoseconds delay) {
    const QPointer<TerminalPromptDeliveryQueue> self(this);
    m_clock.schedule(delay, [self, generation] {
        if (!self || !self->m_hooks.isLive() || self->m_generation != generation) return;
        const bool changed = self->m_inFlight || self->m_active.has_value();
        self->m_inFlight = false;
        self->m_active.reset();
        if (changed) Q_EMIT self->deliveryChanged();
        if (!self) return;
        if (self->m_hooks.refresh) self->m_hooks.refresh();
        if (self) self->deliverNext();
    });
}

void TerminalPromptDeliveryQueue::interrupt() {
    ++m_generation;
    m_inFlight = false;
}

int TerminalPromptDeliveryQueue::failPending(const TerminalDeliveryError& reason) {
    QList<Item> items;
    if (m_active) items.append(*m_active);
    items.append(m_queued);
    m_active.reset();
    m_queued.clear();
    // Only the local copies from here on: a handler may end the queue's owner.
    int untold = 0;
    for (Item& item : items) {
        // A prompt already written ended as written; it is not failed after the fact.
        const bool awaited = item.ticket.isAwaited();
        if (item.ticket.finishFailed(reason) && !awaited) ++untold;
    }
    return untold;
}

}  // namespace qm
