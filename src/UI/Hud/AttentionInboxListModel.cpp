#include "UI/Hud/AttentionInboxListModel.h"

#include <QSet>

#include "Foundation/Text/DisplayText.h"

namespace qm {

AttentionInboxListModel::AttentionInboxListModel(QObject* parent) : QAbstractListModel(parent) {}

int AttentionInboxListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant AttentionInboxListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case rowKeyRole: return row.key;
    case rowKindRole: return row.isHeader ? QStringLiteral("header") : QStringLiteral("event");
    case eventIdRole: return row.eventId;
    case kindRole: return row.kind;
    case kindSymbolRole: return row.kindSymbol;
    case titleRole: return row.title;
    case detailRole: return row.detail;
    case isReadRole: return row.isRead;
    case unreadCountRole: return row.unreadCount;
    case relativeTimeRole: return row.relativeTime;
    case accessibleDescriptionRole: return row.accessibleDescription;
    default: return {};
    }
}

QHash<int, QByteArray> AttentionInboxListModel::roleNames() const {
    return {{rowKeyRole, "rowKey"},
            {rowKindRole, "rowKind"},
            {eventIdRole, "eventId"},
            {kindRole, "kind"},
            {kindSymbolRole, "kindSymbol"},
            {titleRole, "title"},
            {detailRole, "detail"},
            {isReadRole, "isRead"},
            {unreadCountRole, "unreadCount"},
            {relativeTimeRole, "relativeTime"},
            {accessibleDescriptionRole, "accessibleDescription"}};
}

QList<AttentionInboxListModel::Row> AttentionInboxListModel::rows(const QList<AttentionInboxPolicy::Group>& groups,
                                                                  const QDateTime& now) const {
    QList<Row> list;
    for (const AttentionInboxPolicy::Group& group : groups) {
        list.append(Row{.key = QStringLiteral("group:") + group.id,
                        .isHeader = true,
                        .title = DisplayText::singleLine(AttentionInboxPolicy::headerTitle(group)),
                        .unreadCount = AttentionInboxPolicy::unreadCount(group)});
        for (const AgentAttentionEvent& event : group.events) {
            list.append(Row{.key = QStringLiteral("event:") + event.id,
                            .eventId = event.id,
                            .kind = rawValue(event.kind),
                            .kindSymbol = AttentionInboxPolicy::kindSymbol(event.kind),
                            .title = DisplayText::singleLine(event.title),
                            .detail = DisplayText::singleLine(event.detail),
                            .isRead = event.isRead,
                            .createdAt = event.createdAt,
                            .relativeTime = m_relativeTime.since(event.createdAt, now),
                            .accessibleDescription = DisplayText::singleLine(event.accessibilityDescription())});
        }
    }
    return list;
}

QList<int> AttentionInboxListModel::changedRoles(const Row& shown, const Row& next) {
    QList<int> roles;
    if (shown.kind != next.kind) roles.append({kindRole, kindSymbolRole});
    if (shown.title != next.title) roles.append(titleRole);
    if (shown.detail != next.detail) roles.append(detailRole);
    if (shown.isRead != next.isRead) roles.append(isReadRole);
    if (shown.unreadCount != next.unreadCount) roles.append(unreadCountRole);
    if (shown.relativeTime != next.relativeTime) roles.append(relativeTimeRole);
    if (shown.accessibleDescription != next.accessibleDescription) roles.append(accessibleDescriptionRole);
    return roles;
}

void AttentionInboxListModel::update(const QList<AttentionInboxPolicy::Group>& groups, const QDateTime& now) {
    QList<Row> next = rows(groups, now);
    const int before = count();
    QSet<QString> kept;
    for (const Row& row : std::as_const(next)) kept.insert(row.key);

    // Rows whose key went, from the end so earlier positions hold.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (kept.contains(m_rows[i].key)) continue;
        beginRemoveRows({}, int(i), int(i));
        m_rows.removeAt(i);
        endRemoveRows();
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        Row& wanted = next[i];
        qsizetype found = -1;
        for (qsizetype j = i; j < m_rows.size(); ++j) {
            if (m_rows[j].key == wanted.key) {
                found = j;
                break;
            }
        }
        if (found < 0) {
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, std::move(wanted));
            endInsertRows();
            continue;
        }
        if (found != i) {
            beginMoveRows({}, int(found), int(found), {}, int(i));
            m_rows.move(found, i);
            endMoveRows();
        }
        const QList<int> roles = changedRoles(m_rows[i], wanted);
        m_rows[i] = std::move(wanted);
        if (!roles.isEmpty()) Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
    }
    if (count() != before) Q_EMIT countChanged();
}

void AttentionInboxListModel::refreshTimes(const QDateTime& now) {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (row.isHeader) continue;
        QString text = m_relativeTime.since(row.createdAt, now);
        if (text == row.relativeTime) continue;
        row.relativeTime = std::move(text);
        Q_EMIT dataChanged(index(int(i)), index(int(i)), {relativeTimeRole});
    }
}

}  // namespace qm
