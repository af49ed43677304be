#pragma once

#include <expected>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

struct ActionServices;
class WindowStateReader;

// One read of the bound window after an effect, parsed off the main thread.
struct FreshWindow {
    QJsonObject state;
    ParsedControls parsed;
    // Built with the bound snapshot's title, so that a new title alone changes nothing.
    QString semanticSignature;
};

// The snapshot's window read again as the daemon returns it: no screenshot, at most 700
// elements, foreground recovery allowed. Main thread.
QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> readBoundWindowState(
    WindowStateReader& reader, const ControlSnapshot& snapshot, ComputerControlEffectContext effect);

// The snapshot's window read again and parsed: no screenshot, at most 700 elements, foreground
// recovery allowed. Main thread.
QCoro::Task<std::expected<FreshWindow, ComputerUseDriverError>> readFreshWindow(const ActionServices& services,
                                                                                ControlSnapshot snapshot,
                                                                                ComputerControlEffectContext effect);

// The snapshot the gate bound for a window effect: the model's token under `tokenKey` must be
// the gate's own and still valid for the call's arguments; none answers as stale.
std::optional<ControlSnapshot> boundWindowSnapshot(const ActionServices& services, const QJsonObject& args,
                                                   const QString& tokenKey);

// The daemon call of an effect on one control of the snapshot's window, delivered in the
// background first.
QJsonObject controlEffectArguments(const ControlSnapshot& snapshot, const Control& control);

// The verification keys of an effect on a whole window: `verified` is what the result claims,
// `changed` whether the window was seen to change, `driverConfirmed` the daemon's own word.
// Unchanged asks for the window's picture next.
QJsonObject windowEffectOutcome(bool verified, bool changed, bool driverConfirmed);

// Whether a daemon reply confirms the delivery itself ("verified" or "effect" "confirmed").
bool deliveryConfirmed(const QJsonObject& reply);

// The outcome judge's completion of an action result.
QJsonObject annotated(QJsonObject result);

}  // namespace qm::ComputerControl
