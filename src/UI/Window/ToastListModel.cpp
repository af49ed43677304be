#include "UI/Window/ToastListModel.h"

#include "Core/Attention/ErrorCenter.h"

namespace qm {

ToastListModel::ToastListModel(ErrorCenter& errors, QObject* parent) : QAbstractListModel(parent), m_errors(&errors) {
    for (const Toast& toast : errors.toasts()) m_ids.append(toast.id);
    connect(&errors, &ErrorCenter::toastsChanged, this, &ToastListModel::sync);
}

int ToastListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ToastListModel::data(const QModelIndex& index, int role) const {
    if (!m_errors || !index.isValid() || index.row() >= m_ids.size()) return {};
    const QUuid id = m_ids[index.row()];
    const QList<Toast>& toasts = m_errors->toasts();
    const auto it = std::find_if(toasts.begin(), toasts.end(), [&](const Toast& t) { return t.id == id; });
    if (it == toasts.end()) return {};
    switch (role) {
    case toastIdRole: return id.toString(QUuid::WithoutBraces);
    case styleNameRole: return rawValue(it->style);
    case titleRole: return it->title;
    case messageRole: return it->message;
    case actionLabelRole: return it->hasActionButton() ? *it->actionLabel : QString();
    default: return {};
    }
}

QHash<int, QByteArray> ToastListModel::roleNames() const {
    return {{toastIdRole, "toastID"},
            {styleNameRole, "styleName"},
            {titleRole, "title"},
            {messageRole, "message"},
            {actionLabelRole, "actionLabel"}};
}

void ToastListModel::dismiss(const QString& id) {
    if (const auto uuid = toastIdFromText(id); uuid && m_errors) m_errors->dismiss(*uuid);
}

void ToastListModel::performAction(const QString& id) {
    if (const auto uuid = toastIdFromText(id); uuid && m_errors) m_errors->performAction(*uuid);
}

void ToastListModel::sync() {
    if (!m_errors) return;
    QList<QUuid> next;
    for (const Toast& toast : m_errors->toasts()) next.append(toast.id);
    const int before = count();
    // Rows that left, from the bottom up so the indexes stay valid.
    for (qsizetype row = m_ids.size() - 1; row >= 0; --row) {
        if (next.contains(m_ids[row])) continue;
        beginRemoveRows({}, int(row), int(row));
        m_ids.removeAt(row);
        endRemoveRows();
    }
    // The error center only appends, so the rows left are a prefix of the new list;
    // anything else is redrawn whole.
    if (next.mid(0, m_ids.size()) != m_ids) {
        beginResetModel();
        m_ids = next;
        endResetModel();
    } else if (next.size() > m_ids.size()) {
        beginInsertRows({}, int(m_ids.size()), int(next.size() - 1));
        m_ids = next;
        endInsertRows();
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace qm
