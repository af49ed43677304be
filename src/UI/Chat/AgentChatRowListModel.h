#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace qm {

// A list of keyed rows for the chat views: each row is a key and one value per role,
// computed in C++ once per change. `update` reaches the new rows by removals, moves and
// insertions by key and signals `dataChanged` only for the roles whose value changed, never
// a reset: a delegate keeps its place and its own state while its row streams. Main thread
// only.
class AgentChatRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transcript view model makes its row lists.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString key;
        // In the order of the model's role names.
        QVariantList values;
    };

    // The key is the role "key"; `roles` name the values, in their order.
    explicit AgentChatRowListModel(QList<QByteArray> roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<Row>& rows() const { return m_rows; }
    // The row's position, or -1.
    Q_INVOKABLE int indexOfKey(const QString& key) const;
    // A value of the row with `key` by role name; invalid when either is unknown.
    Q_INVOKABLE QVariant value(const QString& key, const QString& role) const;

    void update(QList<Row> rows);

Q_SIGNALS:
    void countChanged();

private:
    static constexpr int keyRole = Qt::UserRole + 1;

    QList<QByteArray> m_roles;
    QList<Row> m_rows;
};

}  // namespace qm
