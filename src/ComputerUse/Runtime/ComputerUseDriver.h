#pragma once

#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace qm {

// The call a driver query answers for: its conversation, session generation and turn.
struct ComputerUseCallIdentity {
    QString conversationID;
    std::optional<qint64> sessionGeneration;
    std::optional<quint64> userIntentEpoch;
};

// One-use numbered controls of another application's window, as the driver observed them.
struct ControlSnapshot {
    struct Control {
        int number = 0;
        bool enabled = true;
    };

    QString token;
    std::vector<Control> controls;
};

// Stand-in until the computer-control driver is built: it keeps the interface the
// container and the gate's binders call, has no task and binds nothing. The queries are
// virtual so that tests can script a driver.
class ComputerUseDriver : public QObject {
public:
    using QObject::QObject;
    ~ComputerUseDriver() override = default;

    struct SequenceAttempt {
        std::optional<QJsonObject> keys;
        QString failureCode;
    };

    virtual void stop() {}

    virtual bool hasActiveTask(const QString& conversationID, std::optional<qint64> sessionGeneration) const;
    // The snapshot behind the token while it is still valid for this call.
    virtual QCoro::Task<std::optional<ControlSnapshot>> validSnapshot(QString token, ComputerUseCallIdentity call);
    // Makes the snapshot the current one, whose controls the next actions name.
    virtual void setControlSnapshot(ControlSnapshot snapshot);
    // The bound keys of one control of a snapshot.
    virtual QJsonObject controlBindingResult(const ControlSnapshot& snapshot, const ControlSnapshot::Control& control);
    virtual QCoro::Task<std::optional<QJsonObject>> controlBinding(int index, QString snapshotToken,
                                                                   bool requiresEditable, ComputerUseCallIdentity call);
    virtual QCoro::Task<SequenceAttempt> controlSequenceBindingAttempt(QList<int> indices, QString snapshotToken,
                                                                       ComputerUseCallIdentity call);
    virtual QCoro::Task<std::optional<QJsonObject>> windowBinding(QString snapshotToken, ComputerUseCallIdentity call);
};

}  // namespace qm
