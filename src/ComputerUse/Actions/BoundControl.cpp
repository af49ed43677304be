#include "ComputerUse/Actions/BoundControl.h"

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "Core/Tools/ToolCallKeys.h"

namespace qm::ComputerControl {

std::optional<BoundControl> BoundControl::fromArguments(const QJsonObject& args, bool editable,
                                                        const ActionServices& services) {
    const QJsonValue token = args.value("snapshot_token");
    const QJsonValue boundToken = args.value(GateKeys::kSnapshotToken);
    const QJsonValue elementToken = args.value(GateKeys::kComputerControlElementToken);
    if (!token.isString() || !boundToken.isString() || token.toString() != boundToken.toString() ||
        !elementToken.isString())
        return std::nullopt;
    std::optional<ControlSnapshot> snapshot = services.binder.validSnapshot(token.toString(), std::nullopt, args);
    if (!snapshot) return std::nullopt;
    const Control* found = nullptr;
    for (const Control& control : snapshot->controls) {
        if (control.elementToken != elementToken.toString() || !control.enabled) continue;
        if (editable && !control.editable) continue;
        found = &control;
        break;
    }
    if (!found) return std::nullopt;
    if (integerValue(args.value(GateKeys::kPid)) != snapshot->target.processIdentifier ||
        integerValue(args.value(GateKeys::kComputerControlWindowID)) != snapshot->windowID)
        return std::nullopt;
    Control control = *found;
    return BoundControl{std::move(*snapshot), std::move(control)};
}

}  // namespace qm::ComputerControl
