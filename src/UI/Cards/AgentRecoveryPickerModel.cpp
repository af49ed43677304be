#include "UI/Cards/AgentRecoveryPickerModel.h"

#include <algorithm>

#include <QStringList>

#include "Agents/Catalog/ConversationRules.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Cards/ConversationPickerPolicy.h"
#include "UI/Cards/ConversationPickerRows.h"
#include "UI/Cards/ConversationPickerSearch.h"

namespace qm {

AgentRecoveryPickerModel::AgentRecoveryPickerModel(QObject* parent)
    : ConversationPickerModel({.recent = QStringLiteral("Reading recent conversations…"),
                               .searching = QStringLiteral("Searching older saved conversations…")},
                              parent) {}

QString AgentRecoveryPickerModel::status() const {
    if (isLoading()) return QStringLiteral("loading");
    if (search()->catalog().searchIncomplete()) return QStringLiteral("incomplete");
    if (query().trimmed().isEmpty()) return QStringLiteral("recent");
    return {};
}

QString AgentRecoveryPickerModel::placeholder() const {
    if (isLoading() || rows()->count() > 0) return {};
    const AgentConversationPickerCatalog& catalog = search()->catalog();
    if (catalog.searchIncomplete())
        return QStringLiteral(
            "No matches in the history searched so far. Continue searching or change the title or ID.");
    if (catalog.warning()) return QStringLiteral("This search has not returned matching conversations.");
    if (query().trimmed().isEmpty()) return QStringLiteral("No saved conversations found. You can start a new chat.");
    return QStringLiteral("No saved conversations match this title or ID.");
}

QList<AgentRecoveryPickerModel::Record> AgentRecoveryPickerModel::shown() const {
    if (!search()) return {};
    return TerminalPresentationPolicy::filtered(search()->catalog().records(), query().trimmed());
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

void AgentRecoveryPickerModel::continueSelection() {
    const std::optional<Record> chosen = selection();
    if (!chosen || !search()->answers(agent(), directory(), query())) return;
    const QList<Record> listed =
        TerminalPresentationPolicy::filtered(search()->catalog().listed(std::nullopt), query().trimmed());
    if (std::ranges::find(listed, chosen->id, &Record::id) == listed.end()) return;
    // The id is copied out before the catalog's records change under the check.
    const QString id = chosen->id;
    if (const std::optional<QString> reason = search()->recheckResumeBlock(id)) {
        search()->catalog().setWarning(reason);
        return;
    }
    Q_EMIT continued(id);
}

void AgentRecoveryPickerModel::rebuild() {
    const bool loading = isLoading();
    QList<ConversationPickerRow> built;
    const QList<Record> listed = shown();
    QStringList ids;
    for (const Record& record : listed) ids << record.id;
    const QStringList shownIDs = TerminalPresentationPolicy::distinguishingPrefixes(ids);
    for (qsizetype row = 0; row < listed.size(); ++row) {
        const Record& record = listed.at(row);
        const QString title = DisplayText::singleLine(record.title);
        const QString reason = DisplayText::singleLine(record.resumeBlockReason.value_or(QString()));
        const bool selected = m_selectedID == record.id;
        const QString hint =
            record.resumeBlockReason ? reason : QStringLiteral("Select this conversation, then press Continue");
        const QString metadata = ConversationPickerPolicy::conversationRowMetadata(record, true);
        QString state = reason;
        if (!record.resumeBlockReason) state = selected ? QStringLiteral("Selected") : QStringLiteral("Not selected");
        built.append({
            .conversationID = record.id,
            .title = title,
            .identifier = DisplayText::singleLine(shownIDs.at(row)),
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
    rows()->setRows(std::move(built));
    Q_EMIT changed();
}

}  // namespace qm
