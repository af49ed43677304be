#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace qm {

// The paired phones as the settings' phone section lists them, in the service's order.
// Rows are replaced whole by the section model. Main thread only.
class RemotePhoneDeviceListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the phone section")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString deviceId;
        // The phone's own name: shown as plain text.
        QString name;
        // "Connected now", or when it was last seen.
        QString subtitle;
        bool connected = false;

        bool operator==(const Row&) const = default;
    };

    enum Role { deviceIdRole = Qt::UserRole + 1, nameRole, subtitleRole, connectedRole };

    explicit RemotePhoneDeviceListModel(QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<Row>& rows() const { return m_rows; }
    void setRows(QList<Row> rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};

}  // namespace qm
