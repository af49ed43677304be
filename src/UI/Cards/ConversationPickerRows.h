#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace qm {

// One conversation row of a picker, every text already one safe line (the metadata
// and tooltip keep their line feeds between lines).
struct ConversationPickerRow {
    QString conversationID;
    QString title;
    // The right-hand text of the first line (the popover's time or "open elsewhere").
    QString when;
    // The short id and code name.
    QString identifier;
    // Why the conversation cannot be resumed here; empty when nothing blocks it.
    QString blockReason;
    QString hint;
    QString metadata;
    QString tooltip;
    QString accessibleName;
    QString accessibleValue;
    bool selected = false;
    bool current = false;
    bool enabled = true;

    bool operator==(const ConversationPickerRow&) const = default;
};

// The rows a picker shows, in its order. Rows that keep their ids in the same order
// are updated in place, so a row being clicked is never torn down under the click.
// Main thread.
class ConversationPickerRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a picker's model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        conversationIDRole = Qt::UserRole + 1,
        titleRole,
        whenRole,
        identifierRole,
        blockReasonRole,
        hintRole,
        metadataRole,
        tooltipRole,
        accessibleNameRole,
        accessibleValueRole,
        selectedRole,
        currentRole,
        rowEnabledRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_rows.size()); }
    const QList<ConversationPickerRow>& rows() const { return m_rows; }
    void setRows(QList<ConversationPickerRow> rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<ConversationPickerRow> m_rows;
};

}  // namespace qm
