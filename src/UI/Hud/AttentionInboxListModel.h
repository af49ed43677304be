#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>

#include "UI/Hud/AttentionInboxPolicy.h"
#include "UI/Hud/AttentionRelativeTime.h"

namespace qm {

// The inbox's list: each group's header row followed by its event rows, in the
// groups' order. Rows are keyed ("group:<id>", "event:<id>") and updated in place,
// moved, inserted or removed by key, so the list keeps a row's delegate (and its
// hover) while the row stays. Texts from outside arrive as single lines.
// Roles: "rowKey", "rowKind" ("header" or "event"), "eventId", "kind" (raw kind),
// "kindSymbol", "title" (a header's "Alpha · current"), "detail", "isRead",
// "unreadCount" (a header's), "relativeTime", "accessibleDescription". Main thread only.
class AttentionInboxListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the attention view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        rowKeyRole = Qt::UserRole + 1,
        rowKindRole,
        eventIdRole,
        kindRole,
        kindSymbolRole,
        titleRole,
        detailRole,
        isReadRole,
        unreadCountRole,
        relativeTimeRole,
        accessibleDescriptionRole,
    };

    // Made and owned by its view model.
    explicit AttentionInboxListModel(QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    // The groups' texts as of `now`.
    void update(const QList<AttentionInboxPolicy::Group>& groups, const QDateTime& now);
    // Only the relative times, as of `now`.
    void refreshTimes(const QDateTime& now);

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        QString key;
        bool isHeader = false;
        QString eventId;
        QString kind;
        QString kindSymbol;
        QString title;
        QString detail;
        bool isRead = false;
        int unreadCount = 0;
        QDateTime createdAt;
        QString relativeTime;
        QString accessibleDescription;
    };

    QList<Row> rows(const QList<AttentionInboxPolicy::Group>& groups, const QDateTime& now) const;
    static QList<int> changedRoles(const Row& shown, const Row& next);

    AttentionRelativeTime m_relativeTime;
    QList<Row> m_rows;
};

}  // namespace qm
