#include "Agents/Catalog/AgentConversationPickerCatalog.h"

#include <algorithm>

#include <QCoro/QCoroTimer>

#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Catalog/ConversationRules.h"

namespace qm {

namespace {

const QString kSearchStopped =
    QStringLiteral("Search stopped. Your results and selection are kept. Refresh or continue searching.");
constexpr qsizetype kLimit = 40;

}  // namespace

AgentConversationPickerCatalog::AgentConversationPickerCatalog(QString home, Clock& clock, QObject* parent)
    : QObject(parent), m_home(std::move(home)), m_clock(clock) {}

AgentConversationPickerCatalog::~AgentConversationPickerCatalog() { endTask(); }

void AgentConversationPickerCatalog::endTask() {
    if (m_task) m_task->request_stop();
    m_task.reset();
}

bool AgentConversationPickerCatalog::isCurrent(const QUuid& generation, const std::stop_token& stop) const {
    return !stop.stop_requested() && m_generation == generation;
}

void AgentConversationPickerCatalog::start(const QString& agentID, const QString& directory, const QString& query,
                                           bool debounce, bool resuming, RecentLoader recentLoader) {
    endTask();
    m_generation = QUuid::createUuid();
    const Request request{agentID, directory, query.trimmed()};
    if (!resuming || m_request != request) {
        m_records.clear();
        m_historySearch.reset();
        m_searchEnded = false;
        m_searchIncomplete = false;
        m_hasMoreMatches = false;
        m_warning.reset();
    }
    m_request = request;
    m_isLoading = true;
    Q_EMIT changed();
    m_task = std::make_shared<std::stop_source>();
    run(QPointer<AgentConversationPickerCatalog>(this), m_generation, debounce, request, std::move(recentLoader),
        m_task->get_token());
}

QCoro::Task<void> AgentConversationPickerCatalog::run(QPointer<AgentConversationPickerCatalog> self, QUuid generation,
                                                      bool debounce, Request request, RecentLoader loader,
                                                      std::stop_token stop) {
    if (!self) co_return;
    Clock& clock = self->m_clock;
    if (debounce) {
        auto waiting = clock.sleep(debounceDelay, stop);
        if (!co_await std::move(waiting)) co_return;
    }
    if (!self || !self->isCurrent(generation, stop)) co_return;

    if (request.query.isEmpty()) {
        QList<Record> loaded;
        if (loader) {
            auto loading = loader();
            loaded = co_await std::move(loading);
        }
        if (!self || !self->isCurrent(generation, stop)) co_return;
        loaded = TerminalPresentationPolicy::deduplicatedByID(loaded);
        if (loaded.size() > kLimit) loaded.resize(kLimit);
        self->m_records = std::move(loaded);
        self->finishLoading();
        co_return;
    }

    if (!self->m_historySearch) {
        self->m_historySearch = std::make_shared<AgentConversationHistorySearch>(
            request.agentID, ConversationFiles::normalizedFolder(request.directory, self->m_home), request.query,
            self->m_home, kLimit, clock);
    }
    const std::shared_ptr<AgentConversationHistorySearch> search = self->m_historySearch;
    const Nanoseconds started = clock.uptime();
    while (true) {
        auto stepping = AgentConversationHistorySearch::nextBatch(search, AgentConversationHistorySearch::stepEntries,
                                                                  AgentConversationHistorySearch::stepBudget, stop);
        const AgentConversationHistorySearch::Page page = co_await std::move(stepping);
        if (!self || !self->isCurrent(generation, stop)) co_return;
        self->m_records = page.matches;
        self->m_searchIncomplete = !page.complete;
        self->m_hasMoreMatches = page.hasMoreMatches;
        self->m_searchEnded = page.complete;
        self->m_warning = page.warning;
        Q_EMIT self->changed();
        if (page.complete) {
            self->finishLoading();
            co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self || !self->isCurrent(generation, stop)) co_return;
        // Paused, not finished: a resuming start goes on with the same walk.
        if (clock.uptime() - started >= searchWindow) break;
    }
    self->finishLoading();
}

void AgentConversationPickerCatalog::finishLoading() {
    m_isLoading = false;
    Q_EMIT changed();
}

void AgentConversationPickerCatalog::stop() {
    endTask();
    m_generation = QUuid::createUuid();
    m_isLoading = false;
    // A search that already reached its end has nothing left to continue.
    m_searchIncomplete = m_historySearch && !m_searchEnded;
    m_warning = kSearchStopped;
    Q_EMIT changed();
}

void AgentConversationPickerCatalog::cancel() {
    endTask();
    m_generation = QUuid::createUuid();
    m_historySearch.reset();
    m_searchEnded = false;
    m_isLoading = false;
    Q_EMIT changed();
}

QList<AgentConversationPickerCatalog::Record> AgentConversationPickerCatalog::listed(
    const std::optional<Record>& selection) const {
    QList<Record> shown = m_records;
    if (selection &&
        std::ranges::none_of(shown, [&selection](const Record& record) { return record.id == selection->id; }))
        shown.append(*selection);
    return shown;
}

void AgentConversationPickerCatalog::setResumeBlockReason(const QString& id, const std::optional<QString>& reason) {
    const auto found = std::ranges::find(m_records, id, &Record::id);
    if (found == m_records.end() || found->resumeBlockReason == reason) return;
    found->resumeBlockReason = reason;
    Q_EMIT changed();
}

void AgentConversationPickerCatalog::setWarning(const std::optional<QString>& warning) {
    if (m_warning == warning) return;
    m_warning = warning;
    Q_EMIT changed();
}

}  // namespace qm
