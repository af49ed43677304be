#include "UI/Cards/ConversationPickerRows.h"

#include <algorithm>

namespace qm {

int ConversationPickerRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ConversationPickerRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const ConversationPickerRow& row = m_rows[index.row()];
    switch (role) {
    case conversationIDRole: return row.conversationID;
    case titleRole: return row.title;
    case whenRole: return row.when;
    case identifierRole: return row.identifier;
    case blockReasonRole: return row.blockReason;
    case hintRole: return row.hint;
    case metadataRole: return row.metadata;
    case tooltipRole: return row.tooltip;
    case accessibleNameRole: return row.accessibleName;
    case accessibleValueRole: return row.accessibleValue;
    case selectedRole: return row.selected;
    case currentRole: return row.current;
    case rowEnabledRole: return row.enabled;
    default: return {};
    }
}

QHash<int, QByteArray> ConversationPickerRows::roleNames() const {
    return {
        {conversationIDRole, "conversationID"},
        {titleRole, "title"},
        {whenRole, "when"},
        {identifierRole, "identifier"},
        {blockReasonRole, "blockReason"},
        {hintRole, "hint"},
        {metadataRole, "metadata"},
        {tooltipRole, "tooltip"},
        {accessibleNameRole, "accessibleName"},
        {accessibleValueRole, "accessibleValue"},
        {selectedRole, "selected"},
        {currentRole, "current"},
        {rowEnabledRole, "rowEnabled"},
    };
}

void ConversationPickerRows::setRows(QList<ConversationPickerRow> rows) {
    const bool sameIDs = std::ranges::equal(m_rows, rows, {}, &ConversationPickerRow::conversationID,
                                            &ConversationPickerRow::conversationID);
    if (!sameIDs) {
        const bool counted = m_rows.size() != rows.size();
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        if (counted) Q_EMIT countChanged();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (m_rows[i] == rows[i]) continue;
        m_rows[i] = std::move(rows[i]);
        Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
}

}  // namespace qm
