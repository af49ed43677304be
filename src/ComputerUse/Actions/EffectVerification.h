#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ObservationHost.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

class WindowStateReader;

// Whether the bound window visibly changed after an effect: the clicked control, the
// destination the user named, the whole window's signature, or a new title or closed
// window in the daemon's window list. Each check answers only yes or no, never throws
// and changes no driver state. Main thread.
class EffectVerification {
public:
    EffectVerification(ObservationEnvironment& environment, ObservationHost& host, WindowStateReader& reader);

    // `snapshot` is the window just before the effect.
    QCoro::Task<bool> verifyPostClickChange(ControlSnapshot snapshot, Control control,
                                            std::optional<QString> expectedDestination,
                                            ComputerControlEffectContext effect);
    QCoro::Task<bool> verifyPostWindowChange(ControlSnapshot snapshot, ComputerControlEffectContext effect);
    QCoro::Task<bool> exactWindowTransitionObserved(ControlSnapshot snapshot, ComputerControlEffectContext effect);

    // How many reads a check makes at most: 7 after a navigation control, 4 for a
    // browser, 3 otherwise; `clicked` is none for a whole-window effect.
    static int observationCount(const ControlSnapshot& snapshot, const Control* clicked);

private:
    // The `observation`-th read of a check; every read but the first waits a little before.
    QCoro::Task<std::optional<ParsedControls>> observe(const ControlSnapshot& snapshot, int observation,
                                                       ComputerControlEffectContext effect);
    QCoro::Task<void> waitBetweenObservations(ComputerControlEffectContext effect);

    ObservationEnvironment& m_environment;
    ObservationHost& m_host;
    WindowStateReader& m_reader;
};

}  // namespace qm::ComputerControl
