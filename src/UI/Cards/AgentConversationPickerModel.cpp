#include "UI/Cards/AgentConversationPickerModel.h"

#include <algorithm>

#include <QQmlEngine>
#include <QStringList>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Cards/ConversationPickerPolicy.h"
#include "UI/Cards/ConversationPickerRows.h"
#include "UI/Cards/ConversationPickerSearch.h"
#include "UI/Common/EngineContext.h"

namespace qm {

AgentConversationPickerModel::AgentConversationPickerModel(QObject* parent)
    : QObject(parent), m_rows(new ConversationPickerRows(this)) {}

AgentConversationPickerModel::~AgentConversationPickerModel() {
    // The catalog's last change, as its run is cancelled, must not reach a model half gone.
    if (m_search) disconnect(&m_search->catalog(), nullptr, this, nullptr);
    m_search.reset();
}

void AgentConversationPickerModel::componentComplete() {
    Clock* clock = &Clock::system();
    if (const QQmlEngine* engine = qmlEngine(this)) {
        if (const EngineContext* context = EngineContext::of(*engine)) clock = &context->clock();
    }
    m_search = std::make_unique<ConversationPickerSearch>(m_canvas, *clock, this);
    connect(&m_search->catalog(), &AgentConversationPickerCatalog::changed, this,
            &AgentConversationPickerModel::rebuild);
    startSearch(false, false);
}

void AgentConversationPickerModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    Q_EMIT canvasChanged();
}

void AgentConversationPickerModel::setAgent(const QString& agent) {
    if (m_agent == agent) return;
    m_agent = agent;
    Q_EMIT agentChanged();
    startSearch(false, false);
}

void AgentConversationPickerModel::setDirectory(const QString& directory) {
    if (m_directory == directory) return;
    m_directory = directory;
    Q_EMIT directoryChanged();
    startSearch(false, false);
}

void AgentConversationPickerModel::setCurrentConversationID(const QString& id) {
    if (m_currentID == id) return;
    m_currentID = id;
    Q_EMIT currentConversationChanged();
    if (m_search) rebuild();
}

void AgentConversationPickerModel::setCurrentConversationTitle(const QString& title) {
    if (m_currentTitle == title) return;
    m_currentTitle = title;
    Q_EMIT currentConversationChanged();
    if (m_search) rebuild();
}

void AgentConversationPickerModel::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    Q_EMIT queryChanged();
    startSearch(true, false);
}

QColor AgentConversationPickerModel::tint() const {
    const std::optional<AgentKind> agent = AgentKinds::fromRawValue(m_agent);
    if (!agent) return {};
    const AgentTint value = qm::tint(*agent);
    return QColor::fromRgbF(static_cast<float>(value.red), static_cast<float>(value.green),
                            static_cast<float>(value.blue), static_cast<float>(value.opacity));
}

bool AgentConversationPickerModel::supportsSessionMode(const QString& mode) const {
    const std::optional<AgentKind> agent = AgentKinds::fromRawValue(m_agent);
    return agent && TerminalPresentationPolicy::capabilities(*agent).sessionModes.contains(mode);
}

bool AgentConversationPickerModel::showsLatest() const {
    return supportsSessionMode(QStringLiteral("latest")) && m_query.trimmed().isEmpty();
}

bool AgentConversationPickerModel::isLoading() const { return !m_search || m_search->catalog().isLoading(); }

QString AgentConversationPickerModel::loadingText() const {
    return m_query.trimmed().isEmpty() ? QStringLiteral("Reading recent chats…")
                                       : QStringLiteral("Searching older saved chats…");
}

bool AgentConversationPickerModel::offersContinueSearching() const {
    return m_search && m_search->catalog().searchIncomplete() && !m_search->catalog().isLoading();
}

bool AgentConversationPickerModel::hasMoreMatches() const { return m_search && m_search->catalog().hasMoreMatches(); }

QString AgentConversationPickerModel::warning() const {
    return m_search ? DisplayText::singleLine(m_search->catalog().warningText()) : QString();
}

QString AgentConversationPickerModel::emptyText() const {
    if (isLoading() || m_rows->count() > 0) return {};
    if (m_search->catalog().searchIncomplete())
        return QStringLiteral("No matches so far. Continue searching older chats.");
    if (m_search->catalog().warning()) return QStringLiteral("This search has not returned matching chats.");
    return QStringLiteral("No saved chats match this title or ID.");
}

QString AgentConversationPickerModel::footer() const {
    const std::optional<AgentKind> agent = AgentKinds::fromRawValue(m_agent);
    QString text = (agent ? displayName(*agent) : QString()) + QStringLiteral(" · ") + QString::number(shown().size()) +
                   QStringLiteral(" shown in ") + ConversationPickerPolicy::folderName(m_directory);
    if (!supportsSessionMode(QStringLiteral("exact"))) text += QStringLiteral(" · only the latest can be reopened");
    return text;
}

std::optional<AgentConversationPickerModel::Record> AgentConversationPickerModel::currentRecord() const {
    if (m_currentID.isEmpty() || !m_search) return std::nullopt;
    return Record{.id = m_currentID,
                  .title = m_currentTitle.isEmpty() ? QStringLiteral("Current chat") : m_currentTitle,
                  .updatedAt = m_search->clock().now(),
                  .directory = m_directory,
                  .codename = std::nullopt,
                  .resumeBlockReason = std::nullopt};
}

QList<AgentConversationPickerModel::Record> AgentConversationPickerModel::shown() const {
    if (!m_search) return {};
    QList<Record> records = m_search->catalog().records();
    // The card's own conversation leads the list when the catalog does not hold it.
    if (const std::optional<Record> current = currentRecord();
        current && std::ranges::find(records, current->id, &Record::id) == records.end())
        records.prepend(*current);
    return TerminalPresentationPolicy::filtered(records, m_query.trimmed());
}

void AgentConversationPickerModel::chooseLatest() { Q_EMIT latestChosen(); }

void AgentConversationPickerModel::choose(const QString& conversationID) {
    if (isLoading() || !m_search->answers(m_agent, m_directory, m_query)) return;
    const std::optional<Record> current = currentRecord();
    const QList<Record> listed = shown();
    const auto found = std::ranges::find(listed, conversationID, &Record::id);
    if (found == listed.end()) return;
    Record chosen = *found;
    if (current && current->id == chosen.id) {
        Q_EMIT conversationChosen(chosen.id, DisplayText::singleLine(chosen.title));
        return;
    }
    if (const std::optional<QString> reason = m_search->recheckResumeBlock(chosen.id)) {
        m_search->catalog().setWarning(reason);
        return;
    }
    Q_EMIT conversationChosen(chosen.id, DisplayText::singleLine(chosen.title));
}

void AgentConversationPickerModel::refresh() { startSearch(false, false); }

void AgentConversationPickerModel::continueSearching() { startSearch(false, true); }

void AgentConversationPickerModel::stop() {
    if (m_search) m_search->catalog().stop();
}

void AgentConversationPickerModel::startSearch(bool debounce, bool resuming) {
    if (!m_search) return;
    m_search->start(m_agent, m_directory, m_query, debounce, resuming);
}

void AgentConversationPickerModel::rebuild() {
    const bool exact = supportsSessionMode(QStringLiteral("exact"));
    const QDateTime now = m_search->clock().now();
    const QList<Record>& saved = m_search->catalog().records();
    QList<ConversationPickerRow> rows;
    for (const Record& record : shown()) {
        const bool isSaved = std::ranges::find(saved, record.id, &Record::id) != saved.end();
        const bool current = !m_currentID.isEmpty() && m_currentID == record.id;
        const QString reason = DisplayText::singleLine(record.resumeBlockReason.value_or(QString()));
        QString hint = QStringLiteral("Continue this exact conversation");
        QString when = ConversationPickerPolicy::relativeDate(record.updatedAt, now);
        bool resumable = !record.resumeBlockReason;
        if (current) {
            hint = QStringLiteral("Current conversation");
        } else if (record.resumeBlockReason) {
            hint = reason;
            when = QStringLiteral("open elsewhere");
        }
        const QString title = DisplayText::singleLine(record.title);
        const QString metadata = ConversationPickerPolicy::conversationRowMetadata(record, isSaved);
        rows.append({
            .conversationID = record.id,
            .title = title,
            .when = when,
            .identifier = ConversationPickerPolicy::identifierLine(record),
            .blockReason = reason,
            .hint = hint,
            .metadata = metadata,
            .tooltip = QStringList{title, metadata, hint}.join(u'\n'),
            .accessibleName = title,
            .accessibleValue = metadata,
            .current = current,
            .enabled = exact && (resumable || current),
        });
    }
    m_rows->setRows(std::move(rows));
    Q_EMIT changed();
}

}  // namespace qm
