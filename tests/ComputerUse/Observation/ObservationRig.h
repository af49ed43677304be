#pragma once

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include "ComputerUse/Observation/ControlListing.h"
#include "ComputerUse/Observation/GoalVerification.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/PlanningSnapshots.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/TargetResolver.h"
#include "ComputerUse/Observation/TaskAuthority.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "ComputerUse/Observation/WindowStateReader.h"
#include "ComputerUse/Runtime/CuaDaemonTransport.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/FakeCuaWorld.h"
#include "Support/TestSupport.h"

namespace qm::test {

// The daemon sessions as a script: starts and calls answered from the test's own simulated
// desktop the way the fake daemon answers them, with failures queued by the test.
class ScriptedObservationHost final : public ComputerControl::ObservationHost {
public:
    explicit ScriptedObservationHost(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}

    QCoro::Task<std::expected<void, ComputerUseDriverError>> startSession(ComputerControl::Target target, bool,
                                                                          ComputerControlEffectContext) override {
        starts.push_back(target);
        if (!startFailures.empty()) {
            const ComputerUseDriverError error = startFailures.front();
            startFailures.pop_front();
            co_return std::unexpected(error);
        }
        active = target;
        co_return std::expected<void, ComputerUseDriverError>{};
    }
    QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> callDaemon(QString tool, QJsonObject arguments,
                                                                               ComputerControlEffectContext) override {
        calls.push_back({QStringLiteral("call"), tool, arguments, {}});
        if (callAnswer)
            if (std::optional<std::expected<QJsonObject, ComputerUseDriverError>> scripted =
                    callAnswer(tool, arguments))
                co_return *scripted;
        co_return worldAnswer(tool, arguments);
    }
    // What the daemon over the simulated desktop answers, for a script that changes it.
    std::expected<QJsonObject, ComputerUseDriverError> worldAnswer(const QString& tool,
                                                                   const QJsonObject& arguments) const {
        const FakeCuaRequest request{QStringLiteral("call"), tool, arguments, {}};
        const QJsonObject envelope = FakeCuaWorld::answer(*m_desktop, request, QStringLiteral("S1"));
        const auto result = CuaDaemonTransport::toolResult(FakeCuaWorld::line(envelope));
        if (!result)
            return std::unexpected(
                ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, result.error().description()));
        return *result;
    }
    void resetSession(const ComputerControl::Target& target) override {
        resets.push_back(target);
        active.reset();
    }
    std::optional<QString> sessionDirectory(const ComputerControl::Target&) const override {
        if (!sessionLive) return std::nullopt;
        return m_folder.path();
    }
    std::optional<QString> sessionSocket(const ComputerControl::Target&) const override {
        if (!sessionLive) return std::nullopt;
        return m_folder.filePath(QStringLiteral("daemon.sock"));
    }
    bool activeSessionServes(const ComputerControl::Target& target) const override { return active == target; }
    QCoro::Task<void> enableManualAccessibility(qint64, bool again) override {
        if (again) ++rewrites;
        co_return;
    }

    QStringList folderEntries() const { return QDir(m_folder.path()).entryList(QDir::Files); }

    std::deque<ComputerUseDriverError> startFailures;
    std::function<std::optional<std::expected<QJsonObject, ComputerUseDriverError>>(const QString&, const QJsonObject&)>
        callAnswer;
    std::vector<ComputerControl::Target> starts;
    std::vector<ComputerControl::Target> resets;
    std::vector<FakeCuaRequest> calls;
    std::optional<ComputerControl::Target> active;
    int rewrites = 0;
    // Whether a daemon session still serves every target.
    bool sessionLive = true;

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
    QTemporaryDir m_folder;
};

// The observation half wired as the driver wires it, over a scripted host, a simulated
// desktop and a manual clock.
struct ObservationRig {
    ObservationRig()
        : desktop(std::make_shared<SimulatedDesktop>(captures.path())),
          permissions(std::make_shared<SimulatedSystemPermissions>()),
          host(desktop) {
        permissions->accessibilityTrusted = true;
        permissions->screenCaptureAllowed = true;
        environment.clock = &clock;
        environment.desktop = SimulatedDesktop::services(desktop);
        environment.permissions = permissions;
        environment.ownAppId = QStringLiteral("com.quillmere.app");
        environment.ownProcessIdentifier = 1;
    }

    QTemporaryDir captures;
    ManualClock clock;
    std::shared_ptr<SimulatedDesktop> desktop;
    std::shared_ptr<SimulatedSystemPermissions> permissions;
    ScriptedObservationHost host;
    ComputerControl::ObservationEnvironment environment;
    ComputerControl::ObservationStore store;
    ComputerControl::TargetResolver resolver{environment, host, store};
    ComputerControl::TaskAuthority tasks{environment, store, resolver};
    ComputerControl::WindowStateReader reader{environment, host, store, resolver};
    ComputerControl::ControlListing listing{environment, host, store, resolver, tasks, reader};
    ComputerControl::SnapshotBinder binder{environment, host, store, tasks, reader, listing};
    ComputerControl::GoalVerification goals{environment, host, store, tasks, binder, reader};
    ComputerControl::PlanningSnapshots planning{store, tasks, binder, reader, listing};
};

// A final voice turn of conversation "C1", generation 1, epoch `epoch`.
inline ComputerUseCallIdentity finalTurn(QString words, quint64 epoch = 4,
                                         ComputerUseFinalPlan plan = ComputerUseFinalPlan::computerUse) {
    ComputerUseCallIdentity call;
    call.conversationID = QStringLiteral("C1");
    call.sessionGeneration = 1;
    call.userIntentEpoch = epoch;
    call.callID = QStringLiteral("call-1");
    call.userIntent = std::move(words);
    call.authorityIsFinal = true;
    call.finalPlan = plan;
    return call;
}

// A listed control: number `number`, element `index` of the read, its token "T<index>".
inline ComputerControl::Control listedControl(int number, qint64 index, QString role, QString title,
                                              QString value = {}) {
    ComputerControl::Control made;
    made.number = number;
    made.elementIndex = index;
    made.elementToken = QStringLiteral("T%1").arg(index);
    made.axRole = role;
    made.roleLabel = ComputerControl::roleLabel(role);
    made.title = title;
    made.value = value;
    made.editable = ComputerControl::roleIsEditable(role);
    return made;
}

// Runs a task to its end on the event loop; the clock stays where it is.
template <typename T>
T await(QCoro::Task<T>&& task) {
    std::optional<T> result;
    auto done = task.then([&](T r) { result = std::move(r); });
    if (!waitUntil([&] { return result.has_value(); })) {
        // The task still holds `result`: ending here is the only way not to leave it dangling.
        ADD_FAILURE() << "the task did not finish";
        std::abort();
    }
    return std::move(*result);
}

inline QStringList elementLines(const QJsonObject& result) {
    QStringList lines;
    for (const QJsonValue& line : result.value("elements").toArray()) lines.append(line.toString());
    return lines;
}

}  // namespace qm::test
