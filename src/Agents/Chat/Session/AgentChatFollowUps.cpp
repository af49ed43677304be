#include "Agents/Chat/Session/AgentChatFollowUps.h"

#include <algorithm>

#include <QMetaObject>
#include <QPointer>

#include "Agents/Chat/Session/AgentChatFollowUpHost.h"
#include "Agents/Chat/Session/AgentChatSession.h"

namespace qm {

namespace {

using Kind = AgentChatStatus::Kind;

bool takesTurns(Kind status) { return status == Kind::idle || status == Kind::failed; }

}  // namespace

AgentChatFollowUps::AgentChatFollowUps(AgentChatFollowUpHost& host, QObject* parent) : QObject(parent), m_host(host) {}

bool AgentChatFollowUps::hasWaiting() const {
    const QList<AgentChatQueuedFollowUp> items = m_queue.items();
    return std::ranges::any_of(
        items, [this](const AgentChatQueuedFollowUp& item) { return !item.paused && m_queue.isCurrent(item); });
}

void AgentChatFollowUps::pauseAll() {
    m_queue.pauseAll();
    m_host.followUpsChanged();
}

void AgentChatFollowUps::startNewContext() {
    m_queue.pauseAll();
    m_queue.contextID = QUuid::createUuid();
}

void AgentChatFollowUps::prioritize(const QString& followUpID) {
    m_queue.prioritize(followUpID);
    m_host.followUpsChanged();
}

void AgentChatFollowUps::enqueue(AgentChatQueuedFollowUp followUp, bool whenReady) {
    const QString id = followUp.id;
    m_queue.enqueue(std::move(followUp));
    m_host.followUpsChanged();
    if (whenReady) m_sendWhenReady.insert(id);
}

void AgentChatFollowUps::enqueueForStart(AgentChatQueuedFollowUp followUp) {
    for (const AgentChatQueuedFollowUp& item : m_queue.items()) {
        if (!item.paused && m_queue.isCurrent(item)) m_sendWhenReady.insert(item.id);
    }
    const QString id = followUp.id;
    m_queue.enqueue(std::move(followUp));
    m_host.followUpsChanged();
    m_sendWhenReady.insert(id);
}

std::optional<AgentChatQueuedFollowUp> AgentChatFollowUps::withdraw(const QString& followUpID) {
    m_sendWhenReady.remove(followUpID);
    std::optional<AgentChatQueuedFollowUp> taken = m_queue.cancel(followUpID);
    m_host.followUpsChanged();
    return taken;
}

void AgentChatFollowUps::putBack(const AgentChatQueuedFollowUp& followUp) {
    m_queue.putBack(followUp);
    m_host.followUpsChanged();
}

void AgentChatFollowUps::releaseWhenReady(bool connected) {
    if (m_sendWhenReady.isEmpty() || m_host.isConnecting() || m_host.isInterrupting()) return;
    if (!connected) {
        m_sendWhenReady.clear();
        return;
    }
    QSet<QString> queued;
    for (const AgentChatQueuedFollowUp& item : m_queue.items()) {
        if (m_sendWhenReady.contains(item.id)) queued.insert(item.id);
    }
    m_sendWhenReady = queued;
    m_queue.resume(queued);
    m_host.followUpsChanged();
}

void AgentChatFollowUps::scheduleNext() {
    if (m_draining || m_host.isConnecting() || !m_host.hasAdapter() || m_host.isSending()) return;
    if (!takesTurns(m_host.status()) && !m_host.canSteerLiveTurn()) return;
    std::optional<AgentChatQueuedFollowUp> claimed = m_queue.claimNext();
    if (!claimed) return;
    m_host.followUpsChanged();
    m_draining = true;
    const std::uint64_t generation = m_host.startGeneration();
    // Its own task, once the main thread is free.
    QMetaObject::invokeMethod(
        this, [this, generation, followUp = std::move(*claimed)] { (void)dispatch(generation, followUp); },
        Qt::QueuedConnection);
}

void AgentChatFollowUps::restoreStale(const AgentChatQueuedFollowUp& committed) {
    m_queue.restore(committed);
    m_host.followUpsChanged();
}

QCoro::Task<> AgentChatFollowUps::dispatch(std::uint64_t generation, AgentChatQueuedFollowUp followUp) {
    if (m_host.startGeneration() != generation) co_return;
    const std::optional<AgentChatQueuedFollowUp> committed =
        m_queue.commitDispatch(followUp.id, followUp.contextID.value_or(QUuid()));
    m_host.followUpsChanged();
    if (!committed) {
        m_draining = false;
        scheduleNext();
        co_return;
    }

    const QPointer<AgentChatFollowUps> self(this);
    if (m_host.canSteerLiveTurn()) {
        auto steering = m_host.steerLiveTurn(*committed);
        const AgentChatSteerResult result = co_await std::move(steering);
        if (!self) co_return;
        if (result == AgentChatSteerResult::requeued) {
            m_draining = false;
            scheduleNext();
            co_return;
        }
        m_sendWhenReady.remove(committed->id);
        if (m_host.startGeneration() != generation) {
            restoreStale(*committed);
            co_return;
        }
        m_draining = false;
        scheduleNext();
        co_return;
    }

    auto delivering = m_host.deliver(committed->text, committed->attachments, committed->id);
    const AgentChatSubmissionOutcome outcome = co_await std::move(delivering);
    if (!self) co_return;
    m_sendWhenReady.remove(committed->id);
    if (m_host.startGeneration() != generation) {
        restoreStale(*committed);
        co_return;
    }
    if (outcome != AgentChatSubmissionOutcome::delivered) {
        // The whole queue waits for the user.
        m_sendWhenReady.clear();
        pauseAll();
        restoreStale(*committed);
    }
    m_draining = false;
    scheduleNext();
}

void AgentChatFollowUps::steer(const QString& followUpID) {
    if (!m_host.canSteerQueuedFollowUp()) return;
    const QList<AgentChatQueuedFollowUp> items = m_queue.items();
    const bool current = std::ranges::any_of(
        items, [&](const AgentChatQueuedFollowUp& item) { return item.id == followUpID && m_queue.isCurrent(item); });
    if (!current) return;
    if (takesTurns(m_host.status()) || m_host.canSteerLiveTurn()) {
        const bool chosen = m_queue.prioritize(followUpID);
        m_host.followUpsChanged();
        if (chosen) scheduleNext();
        return;
    }
    m_pendingSteerID = followUpID;
    m_host.interrupt();
}

void AgentChatFollowUps::cancel(const QString& followUpID) {
    if (m_pendingSteerID == followUpID) m_pendingSteerID.reset();
    m_sendWhenReady.remove(followUpID);
    const std::optional<AgentChatQueuedFollowUp> taken = m_queue.cancel(followUpID);
    m_host.followUpsChanged();
    if (taken) m_host.returnToComposer(*taken);
}

}  // namespace qm
