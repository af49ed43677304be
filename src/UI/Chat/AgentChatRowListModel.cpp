#include "UI/Chat/AgentChatRowListModel.h"

#include <QSet>

namespace qm {

AgentChatRowListModel::AgentChatRowListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), m_roles(std::move(roles)) {}

int AgentChatRowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant AgentChatRowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = m_rows[index.row()];
    if (role == keyRole) return row.key;
    const qsizetype value = role - keyRole - 1;
    return value >= 0 && value < row.values.size() ? row.values[value] : QVariant();
}

QHash<int, QByteArray> AgentChatRowListModel::roleNames() const {
    QHash<int, QByteArray> names{{keyRole, QByteArrayLiteral("key")}};
    for (qsizetype i = 0; i < m_roles.size(); ++i) names.insert(keyRole + 1 + int(i), m_roles[i]);
    return names;
}

int AgentChatRowListModel::indexOfKey(const QString& key) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key) return int(i);
    }
    return -1;
}

QVariant AgentChatRowListModel::value(const QString& key, const QString& role) const {
    const int index = indexOfKey(key);
    const qsizetype column = m_roles.indexOf(role.toUtf8());
    if (index < 0 || column < 0 || column >= m_rows[index].values.size()) return {};
    return m_rows[index].values[column];
}

void AgentChatRowListModel::update(QList<Row> rows) {
    const int before = count();
    QSet<QString> kept;
    kept.reserve(rows.size());
    for (const Row& row : std::as_const(rows)) kept.insert(row.key);

    // Rows whose key went, in runs from the end so earlier positions hold.
    for (qsizetype i = m_rows.size() - 1; i >= 0;) {
        if (kept.contains(m_rows[i].key)) {
            --i;
            continue;
        }
        qsizetype first = i;
        while (first > 0 && !kept.contains(m_rows[first - 1].key)) --first;
        beginRemoveRows({}, int(first), int(i));
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    for (qsizetype i = 0; i < rows.size(); ++i) {
        Row& wanted = rows[i];
        if (i < m_rows.size() && m_rows[i].key != wanted.key) {
            qsizetype found = -1;
            for (qsizetype j = i + 1; j < m_rows.size(); ++j) {
                if (m_rows[j].key == wanted.key) {
                    found = j;
                    break;
                }
            }
            if (found >= 0) {
                beginMoveRows({}, int(found), int(found), {}, int(i));
                m_rows.move(found, i);
                endMoveRows();
            } else {
                beginInsertRows({}, int(i), int(i));
                m_rows.insert(i, std::move(wanted));
                endInsertRows();
                continue;
            }
        }
        if (i >= m_rows.size()) {
            beginInsertRows({}, int(i), int(i));
            m_rows.append(std::move(wanted));
            endInsertRows();
            continue;
        }
        Row& current = m_rows[i];
        QList<int> changed;
        for (qsizetype v = 0; v < wanted.values.size(); ++v) {
            if (v >= current.values.size() || current.values[v] != wanted.values[v])
                changed.append(keyRole + 1 + int(v));
        }
        if (changed.isEmpty()) continue;
        current.values = std::move(wanted.values);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at, changed);
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace qm
