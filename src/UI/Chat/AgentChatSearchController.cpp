#include "UI/Chat/AgentChatSearchController.h"

#include <QLocale>
#include <QPointer>

#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

AgentChatSearchController::AgentChatSearchController(Clock& clock, std::function<QList<AgentChatMessage>()> messages,
                                                     QObject* parent)
    : QObject(parent), m_clock(clock), m_messages(std::move(messages)) {}

// A pending search runs out on its own and drops its value at the guard.
AgentChatSearchController::~AgentChatSearchController() = default;

void AgentChatSearchController::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    Q_EMIT queryChanged();
}

std::optional<AgentChatSearchMatch> AgentChatSearchController::selectedMatch() const {
    if (m_selectedIndex < 0 || m_selectedIndex >= m_results.matches.size()) return std::nullopt;
    return m_results.matches[m_selectedIndex];
}

std::optional<QString> AgentChatSearchController::selectedMatchID() const {
    if (m_selectedIndex < 0 || m_selectedIndex >= m_results.matches.size()) return std::nullopt;
    return m_results.matches[m_selectedIndex].id;
}

QString AgentChatSearchController::resultLabel() const {
    if (m_results.query.isEmpty()) return {};
    if (m_results.matches.isEmpty()) return m_isSearching ? tr("Searching…") : tr("No matches");
    const QLocale locale;
    const QString position = locale.toString(qlonglong(m_selectedIndex) + 1);
    const QString total = locale.toString(qlonglong(m_results.totalCount));
    if (m_results.matches.size() < m_results.totalCount) {
        return tr("%1 of %2 shown · %3 found")
            .arg(position, locale.toString(qlonglong(m_results.matches.size())), total);
    }
    return tr("%1 of %2").arg(position, total);
}

void AgentChatSearchController::refresh() {
    const std::uint64_t generation = ++m_generation;
    m_searchTask.request_stop();
    m_searchTask = std::stop_source();
    const QString trimmed = m_query.trimmed();
    if (trimmed.isEmpty()) {
        const std::optional<QString> previous = selectedMatchID();
        const bool hadResults = m_results != AgentChatSearchResults::empty();
        m_results = AgentChatSearchResults::empty();
        m_selectedIndex = 0;
        setSearching(false);
        if (hadResults) Q_EMIT resultsChanged();
        Q_EMIT selectionChanged();
        Q_EMIT labelChanged();
        if (previous) Q_EMIT selectedMatchChanged();
        return;
    }
    setSearching(true);
    (void)run(generation, trimmed, m_searchTask.get_token());
}

QCoro::Task<> AgentChatSearchController::run(std::uint64_t generation, QString query, std::stop_token stop) {
    QPointer<AgentChatSearchController> self(this);
    // The clock outlives every view that searches with it.
    Clock& clock = m_clock;
    co_await clock.sleep(std::chrono::duration_cast<Nanoseconds>(pause), stop);
    if (stop.stop_requested() || !self) co_return;
    QList<AgentChatMessage> messages = self->m_messages();
    // The task is made outside the co_await: GCC 12 destroys a temporary of the awaited
    // expression twice, and the work's copy of the messages with it.
    auto searching =
        WorkerThread::run<AgentChatSearchResults>([messages = std::move(messages), query = std::move(query)] {
            return AgentChatSearchPolicy::search(messages, query, AgentChatSearchPolicy::viewStoredMatchLimit);
        });
    AgentChatSearchResults results = co_await std::move(searching);
    if (stop.stop_requested() || !self || self->m_generation != generation) co_return;
    self->apply(std::move(results));
}

void AgentChatSearchController::apply(AgentChatSearchResults results) {
    const std::optional<QString> previous = selectedMatchID();
    m_results = std::move(results);
    m_selectedIndex = 0;
    if (previous) {
        for (qsizetype i = 0; i < m_results.matches.size(); ++i) {
            if (m_results.matches[i].id == *previous) {
                m_selectedIndex = int(i);
                break;
            }
        }
    }
    m_isSearching = false;
    Q_EMIT resultsChanged();
    Q_EMIT selectionChanged();
    Q_EMIT isSearchingChanged();
    Q_EMIT labelChanged();
    if (selectedMatchID() != previous) Q_EMIT selectedMatchChanged();
}

void AgentChatSearchController::setSearching(bool searching) {
    if (searching == m_isSearching) return;
    m_isSearching = searching;
    Q_EMIT isSearchingChanged();
    Q_EMIT labelChanged();
}

void AgentChatSearchController::selectNext() {
    const qsizetype count = m_results.matches.size();
    if (count > 0) select(int((m_selectedIndex + 1) % count));
}

void AgentChatSearchController::selectPrevious() {
    const qsizetype count = m_results.matches.size();
    if (count > 0) select(int((m_selectedIndex + count - 1) % count));
}

void AgentChatSearchController::select(int index) {
    const std::optional<QString> previous = selectedMatchID();
    m_selectedIndex = index;
    Q_EMIT selectionChanged();
    Q_EMIT labelChanged();
    if (selectedMatchID() != previous) Q_EMIT selectedMatchChanged();
}

void AgentChatSearchController::clear() {
    setQuery(QString());
    refresh();
}

}  // namespace qm
