#include "UI/Cards/AgentConversationPickerModel.h"

#include <algorithm>

#include <QStringList>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Cards/ConversationPickerPolicy.h"
#include "UI/Cards/ConversationPickerRows.h"
#include "UI/Cards/ConversationPickerSearch.h"

namespace qm {

AgentConversationPickerModel::AgentConversationPickerModel(QObject* parent)
    : ConversationPickerModel({.recent = QStringLiteral("Reading recent chats…"),
                               .searching = QStringLiteral("Searching older saved chats…")},
                              parent) {}

void AgentConversationPickerModel::setCurrentConversationID(const QString& id) {
    if (m_currentID == id) return;
    m_currentID = id;
    Q_EMIT currentConversationChanged();
    if (search()) rebuild();
}

void AgentConversationPickerModel::setCurrentConversationTitle(const QString& title) {
    if (m_currentTitle == title) return;
    m_currentTitle = title;
    Q_EMIT currentConversationChanged();
    if (search()) rebuild();
}

QColor AgentConversationPickerModel::tint() const {
    const std::optional<AgentKind> kind = AgentKinds::fromRawValue(agent());
    if (!kind) return {};
    const AgentTint value = qm::tint(*kind);
    return QColor::fromRgbF(static_cast<float>(value.red), static_cast<float>(value.green),
                            static_cast<float>(value.blue), static_cast<float>(value.opacity));
}

bool AgentConversationPickerModel::supportsSessionMode(const QString& mode) const {
    const std::optional<AgentKind> kind = AgentKinds::fromRawValue(agent());
    return kind && TerminalPresentationPolicy::capabilities(*kind).sessionModes.contains(mode);
}

bool AgentConversationPickerModel::showsLatest() const {
    return supportsSessionMode(QStringLiteral("latest")) && query().trimmed().isEmpty();
}

bool AgentConversationPickerModel::offersContinueSearching() const {
    return search() && search()->catalog().searchIncomplete() && !search()->catalog().isLoading();
}

QString AgentConversationPickerModel::emptyText() const {
    if (isLoading() || rows()->count() > 0) return {};
    if (search()->catalog().searchIncomplete())
        return QStringLiteral("No matches so far. Continue searching older chats.");
    if (search()->catalog().warning()) return QStringLiteral("This search has not returned matching chats.");
    return QStringLiteral("No saved chats match this title or ID.");
}

QString AgentConversationPickerModel::footer() const {
    const std::optional<AgentKind> kind = AgentKinds::fromRawValue(agent());
    QString text = (kind ? displayName(*kind) : QString()) + QStringLiteral(" · ") + QString::number(shown().size()) +
                   QStringLiteral(" shown in ") + DisplayText::folderName(directory());
    if (!supportsSessionMode(QStringLiteral("exact"))) text += QStringLiteral(" · only the latest can be reopened");
    return text;
}

std::optional<AgentConversationPickerModel::Record> AgentConversationPickerModel::currentRecord() const {
    if (m_currentID.isEmpty() || !search()) return std::nullopt;
    return Record{.id = m_currentID,
                  .title = m_currentTitle.isEmpty() ? QStringLiteral("Current chat") : m_currentTitle,
                  .updatedAt = search()->clock().now(),
                  .directory = directory(),
                  .codename = std::nullopt,
                  .resumeBlockReason = std::nullopt};
}

QList<AgentConversationPickerModel::Record> AgentConversationPickerModel::shown() const {
    if (!search()) return {};
    QList<Record> records = search()->catalog().records();
    // The card's own conversation leads the list when the catalog does not hold it.
    if (const std::optional<Record> current = currentRecord();
        current && std::ranges::find(records, current->id, &Record::id) == records.end())
        records.prepend(*current);
    return TerminalPresentationPolicy::filtered(records, query().trimmed());
}

void AgentConversationPickerModel::chooseLatest() { Q_EMIT latestChosen(); }

void AgentConversationPickerModel::choose(const QString& conversationID) {
    if (isLoading() || !search()->answers(agent(), directory(), query())) return;
    const std::optional<Record> current = currentRecord();
    const QList<Record> listed = shown();
    const auto found = std::ranges::find(listed, conversationID, &Record::id);
    if (found == listed.end()) return;
    Record chosen = *found;
    if (current && current->id == chosen.id) {
        Q_EMIT conversationChosen(chosen.id, DisplayText::singleLine(chosen.title));
        return;
    }
    if (const std::optional<QString> reason = search()->recheckResumeBlock(chosen.id)) {
        search()->catalog().setWarning(reason);
        return;
    }
    Q_EMIT conversationChosen(chosen.id, DisplayText::singleLine(chosen.title));
}

void AgentConversationPickerModel::rebuild() {
    const bool exact = supportsSessionMode(QStringLiteral("exact"));
    const QDateTime now = search()->clock().now();
    const QList<Record>& saved = search()->catalog().records();
    QList<ConversationPickerRow> built;
    const QList<Record> listed = shown();
    QStringList ids;
    for (const Record& record : listed) ids << record.id;
    const QStringList shownIDs = TerminalPresentationPolicy::distinguishingPrefixes(ids);
    for (qsizetype row = 0; row < listed.size(); ++row) {
        const Record& record = listed.at(row);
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
        built.append({
            .conversationID = record.id,
            .title = title,
            .when = when,
            .identifier = ConversationPickerPolicy::identifierLine(record, shownIDs.at(row)),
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
    rows()->setRows(std::move(built));
    Q_EMIT changed();
}

}  // namespace qm
