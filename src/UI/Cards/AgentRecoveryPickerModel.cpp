#include "UI/Cards/AgentRecoveryPickerModel.h"

#include <algorithm>

#include <QQmlEngine>
#include <QStringList>

#include "Agents/Catalog/ConversationRules.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Cards/ConversationPickerPolicy.h"
#include "UI/Cards/ConversationPickerRows.h"
#include "UI/Cards/ConversationPickerSearch.h"
#include "UI/Common/EngineContext.h"

namespace qm {

AgentRecoveryPickerModel::AgentRecoveryPickerModel(QObject* parent)
    : QObject(parent), m_rows(new ConversationPickerRows(this)) {}

AgentRecoveryPickerModel::~AgentRecoveryPickerModel() {
    // The catalog's last change, as its run is cancelled, must not reach a model half gone.
    if (m_search) disconnect(&m_search->catalog(), nullptr, this, nullptr);
    m_search.reset();
}

void AgentRecoveryPickerModel::componentComplete() {
    Clock* clock = &Clock::system();
    if (const QQmlEngine* engine = qmlEngine(this)) {
        if (const EngineContext* context = EngineContext::of(*engine)) clock = &context->clock();
    }
    m_search = std::make_unique<ConversationPickerSearch>(m_canvas, *clock, this);
    connect(&m_search->catalog(), &AgentConversationPickerCatalog::changed, this, &AgentRecoveryPickerModel::rebuild);
    startSearch(false, false);
}

void AgentRecoveryPickerModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    Q_EMIT canvasChanged();
}

void AgentRecoveryPickerModel::setAgent(const QString& agent) {
    if (m_agent == agent) return;
    m_agent = agent;
    Q_EMIT agentChanged();
    m_selectedID.reset();
    if (m_search) startSearch(false, false);
}

void AgentRecoveryPickerModel::setDirectory(const QString& directory) {
    if (m_directory == directory) return;
    m_directory = directory;
    Q_EMIT directoryChanged();
    m_selectedID.reset();
    if (m_search) startSearch(false, false);
}

void AgentRecoveryPickerModel::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    Q_EMIT queryChanged();
    // The selection stays: bringing its row back by the query makes it count again.
    if (m_search) startSearch(true, false);
}

bool AgentRecoveryPickerModel::isLoading() const { return !m_search || m_search->catalog().isLoading(); }

QString AgentRecoveryPickerModel::status() const {
    if (isLoading()) return QStringLiteral("loading");
    if (m_search->catalog().searchIncomplete()) return QStringLiteral("incomplete");
    if (m_query.trimmed().isEmpty()) return QStringLiteral("recent");
    return {};
}

QString AgentRecoveryPickerModel::loadingText() const {
    return m_query.trimmed().isEmpty() ? QStringLiteral("Reading recent conversations…")
                                       : QStringLiteral("Searching older saved conversations…");
}

bool AgentRecoveryPickerModel::hasMoreMatches() const { return m_search && m_search->catalog().hasMoreMatches(); }

QString AgentRecoveryPickerModel::warning() const {
    return m_search ? DisplayText::singleLine(m_search->catalog().warningText()) : QString();
}

QString AgentRecoveryPickerModel::placeholder() const {
    if (isLoading() || m_rows->count() > 0) return {};
    const AgentConversationPickerCatalog& catalog = m_search->catalog();
    if (catalog.searchIncomplete())
        return QStringLiteral(
            "No matches in the history searched so far. Continue searching or change the title or ID.");
    if (catalog.warning()) return QStringLiteral("This search has not returned matching conversations.");
    if (m_query.trimmed().isEmpty()) return QStringLiteral("No saved conversations found. You can start a new chat.");
    return QStringLiteral("No saved conversations match this title or ID.");
}

QList<AgentRecoveryPickerModel::Record> AgentRecoveryPickerModel::shown() const {
    if (!m_search) return {};
    return TerminalPresentationPolicy::filtered(m_search->catalog().records(), m_query.trimmed());
}

std::optional<AgentRecoveryPickerModel::Record> AgentRecoveryPickerModel::selection() const {
    if (isLoading() || !m_selectedID) return std::nullopt;
    const QList<Record> records = shown();
    const auto found = std::ranges::find_if(
        records, [this](const Record& record) { return record.id == *m_selectedID && !record.resumeBlockReason; });
    if (found == records.end()) return std::nullopt;
    return *found;
}

void AgentRecoveryPickerModel::select(const QString& conversationID) {
    if (isLoading()) return;
    const QList<Record> records = shown();
    const auto found = std::ranges::find(records, conversationID, &Record::id);
    if (found == records.end() || found->resumeBlockReason) return;
    m_selectedID = found->id;
    rebuild();
}

void AgentRecoveryPickerModel::refresh() { startSearch(false, false); }

void AgentRecoveryPickerModel::continueSearching() { startSearch(false, true); }

void AgentRecoveryPickerModel::stop() {
    if (m_search) m_search->catalog().stop();
}

void AgentRecoveryPickerModel::continueSelection() {
    const std::optional<Record> chosen = selection();
    if (!chosen || !m_search->answers(m_agent, m_directory, m_query)) return;
    const QList<Record> listed =
        TerminalPresentationPolicy::filtered(m_search->catalog().listed(std::nullopt), m_query.trimmed());
    if (std::ranges::find(listed, chosen->id, &Record::id) == listed.end()) return;
    // The id is copied out before the catalog's records change under the check.
    const QString id = chosen->id;
    if (const std::optional<QString> reason = m_search->recheckResumeBlock(id)) {
        m_search->catalog().setWarning(reason);
        return;
    }
    Q_EMIT continued(id);
}

void AgentRecoveryPickerModel::startSearch(bool debounce, bool resuming) {
    if (!m_search) return;
    m_search->start(m_agent, m_directory, m_query, debounce, resuming);
}

void AgentRecoveryPickerModel::rebuild() {
    const bool loading = isLoading();
    QList<ConversationPickerRow> rows;
    for (const Record& record : shown()) {
        const QString title = DisplayText::singleLine(record.title);
        const QString reason = DisplayText::singleLine(record.resumeBlockReason.value_or(QString()));
        const bool selected = m_selectedID == record.id;
        const QString hint =
            record.resumeBlockReason ? reason : QStringLiteral("Select this conversation, then press Continue");
        const QString metadata = ConversationPickerPolicy::conversationRowMetadata(record, true);
        QString state = reason;
        if (!record.resumeBlockReason) state = selected ? QStringLiteral("Selected") : QStringLiteral("Not selected");
        rows.append({
            .conversationID = record.id,
            .title = title,
            .identifier = DisplayText::singleLine(record.id.left(8)),
            .blockReason = reason,
            .hint = hint,
            .metadata = metadata,
            .tooltip = QStringList{title, metadata, hint}.join(u'\n'),
            .accessibleName = QStringLiteral("Select ") + title,
            .accessibleValue = metadata + u'\n' + state,
            .selected = selected,
            .enabled = !record.resumeBlockReason && !loading,
        });
    }
    m_rows->setRows(std::move(rows));
    Q_EMIT changed();
}

}  // namespace qm
