#pragma once

#include <memory>

#include <QJsonArray>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/DesktopHostAXBridge.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Observation/ObservationRig.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "Support/FakeCuaWorld.h"

namespace qm::test {

// The actions' collaborators wired as the driver wires them, over the observation rig's
// scripted host: the fake daemon's answers over a simulated desktop, on a manual clock.
struct PointerActionRig : ObservationRig {
    PointerActionRig() { desktop->setDisplays({{QStringLiteral("main"), QRect(0, 0, 1440, 900), 2.0, true}}); }

    ComputerControl::EffectVerification verification{environment, host, reader};
    std::shared_ptr<ComputerControl::HostAXBridge> hostAX =
        ComputerControl::makeDesktopHostAXBridge(environment.desktop, clock);
    ComputerControl::ActionServices services{environment, host, store, reader, binder, verification, *hostAX};

    // The editor of `buttons` buttons, running, in front.
    ComputerControl::Target installEditor(int buttons = 2) {
        desktop->install(editorWithButtons(buttons));
        return {kObservedEditor, QStringLiteral("Editor"), desktop->pidOf(kObservedEditor)};
    }
    qint64 windowOf(qint64 pid) const {
        for (const DesktopWindow& window : desktop->windows().value_or(QList<DesktopWindow>()))
            if (window.ownerPid == pid) return qint64(window.id);
        return 0;
    }
    // A snapshot of the target's window as a listing leaves it (its controls and signature
    // read now), made current, with an image of that size when given.
    ComputerControl::ControlSnapshot snapshotOf(const ComputerControl::Target& target,
                                                std::optional<QSize> image = std::nullopt) {
        ComputerControl::ControlSnapshot snapshot;
        snapshot.publicToken = ComputerControl::newPublicToken();
        snapshot.target = target;
        snapshot.windowID = windowOf(target.processIdentifier);
        snapshot.windowTitle = QStringLiteral("Editor");
        snapshot.capturedAt = clock.uptime();
        const auto state = run(reader.windowState({target, snapshot.windowID, std::nullopt, 700, true, {}}));
        const ComputerControl::ParsedControls parsed = ComputerControl::parsedControls(state.value_or(QJsonObject()));
        snapshot.controls = parsed.controls;
        snapshot.semanticSignature =
            ComputerControl::semanticSignature(parsed.controls, parsed.context, snapshot.windowTitle);
        host.calls.clear();
        if (image) {
            snapshot.visualWidthPixels = image->width();
            snapshot.visualHeightPixels = image->height();
        }
        store.setControlSnapshot(snapshot);
        return snapshot;
    }
    // The calls of one tool the host was asked for.
    std::vector<FakeCuaRequest> callsOf(const QString& tool) const {
        std::vector<FakeCuaRequest> matching;
        for (const FakeCuaRequest& call : host.calls)
            if (call.name == tool) matching.push_back(call);
        return matching;
    }
    // Answers every call of `tool` with `result` as its structured content.
    void answer(const QString& tool, std::function<std::expected<QJsonObject, ComputerUseDriverError>()> result) {
        auto previous = host.callAnswer;
        host.callAnswer =
            [=](const QString& called,
                const QJsonObject& args) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
            if (called == tool) return result();
            if (previous) return previous(called, args);
            return std::nullopt;
        };
    }
    QStringList wheelEvents() const {
        QStringList wheels;
        for (const QString& event : desktop->postedEvents())
            if (event.startsWith(u"wheel:")) wheels.append(event);
        return wheels;
    }
    // Runs the task to its end, the manual clock moving on meanwhile.
    template <typename T>
    T run(QCoro::Task<T> task) {
        std::optional<T> result;
        auto done = std::move(task).then([&](T value) { result = std::move(value); });
        EXPECT_TRUE(waitUntil([&] {
            if (!result && clock.pendingTimers() > 0) clock.advance(std::chrono::milliseconds(10));
            return result.has_value();
        }));
        return result.value_or(T{});
    }
};

inline ComputerUseDriverError daemonFailure() {
    return ComputerUseDriverError::make(ComputerUseDriverError::Kind::callFailed, QStringLiteral("connection reset"));
}

}  // namespace qm::test
