#include "UI/Settings/RemotePhoneDeviceListModel.h"

namespace qm {

RemotePhoneDeviceListModel::RemotePhoneDeviceListModel(QObject* parent) : QAbstractListModel(parent) {}

int RemotePhoneDeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RemotePhoneDeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case deviceIdRole: return row.deviceId;
    case nameRole: return row.name;
    case subtitleRole: return row.subtitle;
    case connectedRole: return row.connected;
    default: return {};
    }
}

QHash<int, QByteArray> RemotePhoneDeviceListModel::roleNames() const {
    return {{deviceIdRole, "deviceId"}, {nameRole, "name"}, {subtitleRole, "subtitle"}, {connectedRole, "connected"}};
}

void RemotePhoneDeviceListModel::setRows(QList<Row> rows) {
    if (rows == m_rows) return;
    const bool sameCount = rows.size() == m_rows.size();
    // Same phones in the same order: the rows change in place, so buttons under the
    // pointer are not made anew by every status change.
    bool sameDevices = sameCount;
    for (qsizetype i = 0; sameDevices && i < rows.size(); ++i) sameDevices = rows[i].deviceId == m_rows[i].deviceId;
    if (sameDevices) {
        m_rows = std::move(rows);
        if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (!sameCount) Q_EMIT countChanged();
}

}  // namespace qm
