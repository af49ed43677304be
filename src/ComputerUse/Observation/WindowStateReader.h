#pragma once

#include <expected>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ObservationHost.h"

namespace qm::ComputerControl {

class ObservationStore;
class TargetResolver;

// One read of one exact window's element tree through the daemon, optionally with a
// screenshot written to a file, and the recovery of a window whose tree came back
// empty: one longer time-out, the application's accessibility written anew, and, for
// an application the task already owns, bringing it to the front. Main thread.
class WindowStateReader {
public:
    WindowStateReader(ObservationEnvironment& environment, ObservationHost& host, const ObservationStore& store,
                      const TargetResolver& resolver);

    struct Read {
        Target target;
        qint64 windowID = 0;
        std::optional<QString> screenshotPath;
        int maxElements = 700;
        bool allowForegroundRecovery = true;
        ComputerControlEffectContext effect;
    };

    // The arguments of "get_window_state" for a read.
    static QJsonObject requestArguments(const Read& read);

    QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> windowState(Read read);

private:
    QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> rereadUntilResolved(
        QJsonObject arguments, int attempts, ComputerControlEffectContext effect);
    bool mayBringForward(const Target& target) const;

    ObservationEnvironment& m_environment;
    ObservationHost& m_host;
    const ObservationStore& m_store;
    const TargetResolver& m_resolver;
};

}  // namespace qm::ComputerControl
