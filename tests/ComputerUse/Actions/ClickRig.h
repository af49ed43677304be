#pragma once

#include <deque>
#include <functional>

#include <QCoro/QCoroTask>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Actions/HostAXBridge.h"
#include "ComputerUse/Observation/ObservationRig.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Support/TestSupport.h"

namespace qm::test {

inline constexpr auto kMailApp = "org.example.Mail";

// An "Inbox" window: a button, a slider, a row and an editor.
inline SimulatedApplication mailApp(QString id = QString::fromLatin1(kMailApp)) {
    SimulatedElement window{.role = "AXWindow", .title = "Inbox", .frame = QRect(0, 0, 800, 600)};
    window.children.push_back(
        {.role = "AXButton", .title = "Archive", .identifier = "archive", .frame = QRect(10, 10, 60, 20)});
    window.children.push_back({.role = "AXSlider",
                               .title = "Volume",
                               .identifier = "volume",
                               .value = "10",
                               .valueSettable = true,
                               .frame = QRect(10, 40, 60, 20)});
    window.children.push_back(
        {.role = "AXRow", .title = "Message 1", .identifier = "row", .value = "0", .frame = QRect(10, 70, 300, 20)});
    window.children.push_back({.role = "AXTextField",
                               .title = "Message general",
                               .identifier = "composer",
                               .editable = true,
                               .frame = QRect(10, 100, 300, 20)});
    return {.id = std::move(id),
            .name = "Mail",
            .running = true,
            .windows = {{.title = "Inbox", .frame = QRect(0, 0, 800, 600), .content = window}}};
}

inline constexpr auto kKeypad = "org.example.Calculator";

// A keypad whose keys append to its display; "C" is disabled and "Mode" is a pop-up.
inline SimulatedApplication keypad() {
    SimulatedElement window = calculatorWindow();
    int row = 0;
    for (const char* key : {"7", "8", "9", "="}) {
        const QString text = QString::fromLatin1(key);
        window.children.push_back({.role = "AXButton",
                                   .title = text,
                                   .frame = QRect(10, 50 + 30 * row++, 40, 20),
                                   .onPress = [text](SimulatedDesktop& desktop) {
                                       const auto display = desktop.elementWithIdentifier("display").value();
                                       desktop.setElementValue(display,
                                                               desktop.element(display)->value.value_or("") + text);
                                   }});
    }
    window.children.push_back({.role = "AXButton", .title = "C", .enabled = false, .frame = QRect(60, 50, 40, 20)});
    window.children.push_back({.role = "AXPopUpButton", .title = "Mode", .frame = QRect(60, 80, 40, 20)});
    return {.id = kKeypad,
            .name = "Calculator",
            .running = true,
            .windows = {{.title = "Calculator", .frame = QRect(0, 0, 300, 400), .content = window}}};
}

// The in-process executor as a script: each press or pointer click takes the next queued
// answer (by default a refusal before any effect) and may run a scripted effect first.
class ScriptedHostAXBridge final : public ComputerControl::HostAXBridge {
public:
    using Result = ComputerControl::HostAXSemanticExecutionResult;
    using Effect = std::function<Result(const std::vector<ComputerControl::Control>&)>;

    QCoro::Task<Result> hostAXPressSequence(ComputerControl::ControlSnapshot,
                                            std::vector<ComputerControl::Control> controls,
                                            ComputerControlEffectContext) override {
        pressed.push_back(controls);
        co_return next(presses, controls);
    }
    QCoro::Task<Result> hostPointerClick(ComputerControl::ControlSnapshot, ComputerControl::Control control,
                                         ComputerControlEffectContext) override {
        pointerClicks.push_back(control);
        co_return next(clicks, {control});
    }
    QCoro::Task<std::optional<ComputerControl::SelectedTextRange>> selectedTextRange(
        ComputerControl::ControlSnapshot, ComputerControl::Control) override {
        co_return std::nullopt;
    }

    std::deque<Effect> presses;
    std::deque<Effect> clicks;
    std::vector<std::vector<ComputerControl::Control>> pressed;
    std::vector<ComputerControl::Control> pointerClicks;

private:
    static Result next(std::deque<Effect>& queue, const std::vector<ComputerControl::Control>& controls) {
        if (queue.empty()) return Result::rejected(QStringLiteral("scripted refusal"), 0);
        Effect effect = std::move(queue.front());
        queue.pop_front();
        return effect(controls);
    }
};

// An in-process run that presses the controls on the desktop, as the executor would, and
// whose press of `failingAt` gets no answer.
inline ScriptedHostAXBridge::Effect pressingThrough(SimulatedDesktop& desktop,
                                                    std::optional<QString> failingAt = std::nullopt) {
    return [&desktop, failingAt](const std::vector<ComputerControl::Control>& controls) {
        QStringList pressed;
        for (const ComputerControl::Control& control : controls) {
            if (failingAt && control.title == *failingAt)
                return ScriptedHostAXBridge::Result::uncertain(pressed, control.title, "AXError -25204", 30);
            (void)desktop.press(control.elementToken.mid(3).toULongLong());
            pressed.append(control.title);
        }
        return ScriptedHostAXBridge::Result::completed(pressed, 30);
    };
}

// The action collaborators over the observation rig's scripted daemon, with the real
// post-effect checks and a scripted in-process executor.
struct ClickRig : ObservationRig {
    ComputerControl::EffectVerification verification{environment, host, reader};
    ScriptedHostAXBridge hostAX;
    ComputerControl::ActionServices services{environment, host, store, reader, binder, verification, hostAX};

    // Runs a task to its end, moving the clock on only while it waits on a timer.
    template <typename T>
    T run(QCoro::Task<T>&& task) {
        std::optional<T> result;
        auto done = std::move(task).then([&](T value) { result = std::move(value); });
        EXPECT_TRUE(waitUntil([&] {
            if (!result && clock.pendingTimers() > 0) clock.advance(std::chrono::milliseconds(10));
            return result.has_value();
        }));
        return result.value_or(T{});
    }

    // The current snapshot of the front window of `appId`, read as a listing reads it.
    ComputerControl::ControlSnapshot snapshotOf(const QString& appId) {
        const qint64 pid = desktop->pidOf(appId);
        const auto windows = desktop->windows();
        qint64 windowID = 0;
        QString title;
        for (const DesktopWindow& window : windows.value())
            if (window.ownerPid == pid) {
                windowID = qint64(window.id);
                title = window.title;
                break;
            }
        ComputerControl::WindowStateReader::Read read;
        read.target = {appId, QStringLiteral("App"), pid};
        read.windowID = windowID;
        const std::expected<QJsonObject, ComputerUseDriverError> state = run(reader.windowState(read));
        EXPECT_TRUE(state.has_value());
        const ComputerControl::ParsedControls parsed = ComputerControl::parsedControls(state.value_or(QJsonObject{}));
        ComputerControl::ControlSnapshot snapshot;
        snapshot.publicToken = ComputerControl::newPublicToken();
        snapshot.target = read.target;
        snapshot.windowID = windowID;
        snapshot.windowTitle = title;
        snapshot.capturedAt = clock.uptime();
        snapshot.controls = parsed.controls;
        snapshot.semanticSignature = ComputerControl::semanticSignature(parsed.controls, parsed.context, title);
        return snapshot;
    }

    // The snapshot made current, as a listing leaves it, and the gate's binding of one control.
    QJsonObject bind(const ComputerControl::ControlSnapshot& snapshot, const QString& title) {
        store.setControlSnapshot(snapshot);
        return {{"snapshot_token", snapshot.publicToken},
                {GateKeys::kSnapshotToken, snapshot.publicToken},
                {GateKeys::kComputerControl, true},
                {GateKeys::kComputerControlElementToken, control(snapshot, title).elementToken},
                {GateKeys::kPid, snapshot.target.processIdentifier},
                {GateKeys::kComputerControlWindowID, snapshot.windowID}};
    }

    std::vector<FakeCuaRequest> requestsOf(const QString& tool) const {
        std::vector<FakeCuaRequest> found;
        for (const FakeCuaRequest& call : host.calls)
            if (call.name == tool) found.push_back(call);
        return found;
    }

    const ComputerControl::Control& control(const ComputerControl::ControlSnapshot& snapshot, const QString& title) {
        for (const ComputerControl::Control& each : snapshot.controls)
            if (each.title == title) return each;
        ADD_FAILURE() << "no control " << title.toStdString();
        return snapshot.controls.front();
    }

    int callsOf(const QString& tool) const {
        int count = 0;
        for (const FakeCuaRequest& call : host.calls) count += call.name == tool ? 1 : 0;
        return count;
    }
};

}  // namespace qm::test
