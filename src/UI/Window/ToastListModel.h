#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QUuid>

namespace qm {

class ErrorCenter;

// The error center's toasts as a list model, oldest first, so the toast column can
// slide single cards in and out: a post inserts a row, a dismissal removes one.
// Roles: "toastID", "styleName" ("info", "success", "warning", "error"), "title",
// "message", "actionLabel" (empty unless the toast has a usable action). Main thread only.
class ToastListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { toastIdRole = Qt::UserRole + 1, styleNameRole, titleRole, messageRole, actionLabelRole };

    explicit ToastListModel(ErrorCenter& errors, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_ids.size()); }

    // Ids that are not well-formed name no toast.
    Q_INVOKABLE void dismiss(const QString& id);
    // Runs the toast's action, then dismisses it.
    Q_INVOKABLE void performAction(const QString& id);

Q_SIGNALS:
    void countChanged();

private:
    void sync();

    QPointer<ErrorCenter> m_errors;
    // The ids the rows stand for, in the view's order.
    QList<QUuid> m_ids;
};

}  // namespace qm
