#include "Voice/Session/BrowserMediaPoll.h"

namespace qm {

BrowserMediaPoll::BrowserMediaPoll(Clock& clock, Queries queries, QObject* parent)
    : QObject(parent), m_queries(std::move(queries)), m_timer(clock) {}

void BrowserMediaPoll::start() {
    ++m_run;
    m_pollInFlight = false;
    if (!m_queries.anyBrowserAudioPlaying) return;
    m_timer.start(interval, [this] { tick(); });
}

void BrowserMediaPoll::stop() {
    ++m_run;
    m_timer.cancel();
    m_pollInFlight = false;
    m_externalMediaActive = false;
}

void BrowserMediaPoll::tick() {
    // The next tick is set first: a slow page delays no tick, it only skips polls.
    m_timer.start(interval, [this] { tick(); });
    if (m_pollInFlight || !m_queries.sessionActive()) return;
    m_pollInFlight = true;
    poll(QPointer<BrowserMediaPoll>(this), m_run);
}

QCoro::Task<> BrowserMediaPoll::poll(QPointer<BrowserMediaPoll> self, std::uint64_t run) {
    auto asking = self->m_queries.anyBrowserAudioPlaying();
    const bool playing = co_await asking;
    if (!self || self->m_run != run) co_return;
    self->m_pollInFlight = false;
    if (!self->m_queries.sessionActive()) co_return;
    self->m_externalMediaActive = playing;
    if (self->m_queries.polled) self->m_queries.polled();
}

}  // namespace qm
