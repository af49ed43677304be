#include "ComputerUse/Actions/ActionReads.h"

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"

namespace qm::ComputerControl {

QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> readBoundWindowState(
    WindowStateReader& reader, const ControlSnapshot& snapshot, ComputerControlEffectContext effect) {
    WindowStateReader::Read read;
    read.target = snapshot.target;
    read.windowID = snapshot.windowID;
    read.maxElements = maximumElements;
    read.allowForegroundRecovery = true;
    read.effect = effect;
    return reader.windowState(read);
}

std::optional<ControlSnapshot> boundWindowSnapshot(const ActionServices& services, const QJsonObject& args,
                                                   const QString& tokenKey) {
    const QJsonValue token = args.value(tokenKey);
    const QJsonValue resolved = args.value(GateKeys::kSnapshotToken);
    if (!token.isString() || !resolved.isString() || token.toString() != resolved.toString()) return std::nullopt;
    return services.binder.validSnapshot(token.toString(), std::nullopt, args);
}

QJsonObject windowEffectOutcome(bool verified, bool changed, bool driverConfirmed) {
    const QString next = changed ? QStringLiteral("list_controls") : QStringLiteral("list_controls_visual");
    return {
        {"status", verified ? "succeeded" : "uncertain"},
        {"verified", verified},
        {"effect_committed", true},
        {"action_delivery_verified", verified},
        {"driver_delivery_confirmed", driverConfirmed},
        {"requested_outcome_verified", changed},
        {"continue_computer_use", true},
        {"next_required_action", next},
        {"automatic_recovery", next},
        {"post_action_change_verified", changed},
    };
}

QCoro::Task<std::expected<FreshWindow, ComputerUseDriverError>> readFreshWindow(const ActionServices& services,
                                                                                ControlSnapshot snapshot,
                                                                                ComputerControlEffectContext effect) {
    auto reading = readBoundWindowState(services.reader, snapshot, effect);
    std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (!state) co_return std::unexpected(state.error());
    auto parsing = WorkerThread::run<FreshWindow>([state = *state, title = snapshot.windowTitle] {
        FreshWindow fresh{state, parsedControls(state), {}};
        fresh.semanticSignature = semanticSignature(fresh.parsed.controls, fresh.parsed.context, title);
        return fresh;
    });
    FreshWindow fresh = co_await parsing;
    co_return fresh;
}

QJsonObject controlEffectArguments(const ControlSnapshot& snapshot, const Control& control) {
    return {{"element_token", control.elementToken},
            {"pid", snapshot.target.processIdentifier},
            {"window_id", snapshot.windowID},
            {"delivery_mode", "background"}};
}

bool deliveryConfirmed(const QJsonObject& reply) {
    return ComputerUseDriver::boolValue(QStringLiteral("verified"), reply) == true ||
           ComputerUseDriver::stringValue(QStringLiteral("effect"), reply) == u"confirmed";
}

QJsonObject annotated(QJsonObject result) { return ComputerControlOutcomeJudge::annotate(std::move(result)); }

}  // namespace qm::ComputerControl
