// One step of a bound press sequence through the computer-use driver and the fake control
// daemon (its program relaying to an in-process fake over a simulated keypad): each
// iteration lists the keypad (a window read), binds one key as the gate does, and presses
// it where the in-process executor declines, so that the driver finds the key again in
// the listed controls, has the daemon click it and reads the window once more. No step of
// this road waits on a timer. The aim is under 30 ms.
//   PressOneBoundKey: one step; "pressed" counts the daemon's clicks.
// Wall time per iteration; median and 99th percentile as counters.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <QCoro/QCoroTask>

#include "ComputerUse/Observation/ObservationStore.h"
#include "Support/FakeDaemonDriver.h"

namespace {

using namespace qm;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// An executor that declines everything before any effect: the daemon presses instead.
class DecliningHostAX final : public ComputerControl::HostAXBridge {
public:
    using Result = ComputerControl::HostAXSemanticExecutionResult;
    QCoro::Task<Result> hostAXPressSequence(ComputerControl::ControlSnapshot, std::vector<ComputerControl::Control>,
                                            ComputerControlEffectContext) override {
        co_return Result::rejected(QStringLiteral("benchmark"), 0);
    }
    QCoro::Task<Result> hostPointerClick(ComputerControl::ControlSnapshot, ComputerControl::Control,
                                         ComputerControlEffectContext) override {
        co_return Result::rejected(QStringLiteral("benchmark"), 0);
    }
    QCoro::Task<std::optional<ComputerControl::SelectedTextRange>> selectedTextRange(
        ComputerControl::ControlSnapshot, ComputerControl::Control) override {
        co_return std::nullopt;
    }
};

// A keypad of ten digits whose presses append to its display of eight.
SimulatedApplication benchKeypad() {
    SimulatedElement window = test::calculatorWindow();
    for (int digit = 0; digit < 10; ++digit) {
        const QString text = QString::number(digit);
        window.children.push_back({.role = "AXButton",
                                   .title = text,
                                   .frame = QRect(10, 50 + 25 * digit, 40, 20),
                                   .onPress = [text](SimulatedDesktop& desktop) {
                                       const auto display = desktop.elementWithIdentifier("display").value();
                                       // The last eight digits, as a calculator's display shows them.
                                       const QString shown = desktop.element(display)->value.value_or("") + text;
                                       desktop.setElementValue(display, shown.right(8));
                                   }});
    }
    return {.id = "org.example.Calculator",
            .name = "Calculator",
            .running = true,
            .windows = {{.title = "Calculator", .frame = QRect(0, 0, 300, 400), .content = window}}};
}

struct Rig : bench::FakeDaemonDriver {
    Rig() : FakeDaemonDriver(QStringLiteral("/tmp/qm-press-XXXXXX")) {}

    std::optional<QString> listed() {
        ControlObservationRequest request;
        request.appName = QStringLiteral("Calculator");
        auto listing = driver->observeControls(std::move(request), ComputerUseCallIdentity{}, {});
        const QJsonObject result = QCoro::waitFor(listing);
        if (result.value(QStringLiteral("status")).toString() != u"succeeded") return std::nullopt;
        return result.value(QStringLiteral("snapshot_token")).toString();
    }

    // Lists, binds the key of `digit` and presses it; the result's status.
    QString step(int digit) {
        const std::optional<QString> token = listed();
        if (!token) return QStringLiteral("listing failed");
        int number = 0;
        for (const ComputerControl::Control& control : driver->observationStore().controlSnapshot()->controls)
            if (control.title == QString::number(digit)) number = control.number;
        auto binding = driver->controlSequenceBindingAttempt({number}, *token, ComputerUseCallIdentity{});
        const ComputerUseDriver::SequenceAttempt attempt = QCoro::waitFor(binding);
        if (!attempt.keys) return attempt.failureCode;
        QJsonObject args{{"snapshot_token", *token}, {"numbers", QJsonArray{number}}};
        for (auto it = attempt.keys->begin(); it != attempt.keys->end(); ++it) args.insert(it.key(), it.value());
        auto pressing = driver->clickBoundControlSequence(args, {});
        return QCoro::waitFor(pressing).value(QStringLiteral("status")).toString();
    }
};

void PressOneBoundKey(benchmark::State& state) {
    Rig rig;
    if (!rig.prepare(benchKeypad(), std::make_shared<DecliningHostAX>())) {
        state.SkipWithError("the fake control daemon could not be set up");
        return;
    }
    // The first step starts the daemon; the rest reuse its warm session.
    if (rig.step(0) != u"succeeded") {
        state.SkipWithError("the first step failed");
        return;
    }
    std::vector<double> times;
    int digit = 0;
    for (auto _ : state) {
        digit = (digit + 1) % 10;
        const auto started = SteadyClock::now();
        const QString status = rig.step(digit);
        times.push_back(Milliseconds(SteadyClock::now() - started).count());
        if (status != u"succeeded") {
            state.SkipWithError(("a step failed: " + status).toStdString().c_str());
            return;
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["pressed"] = double(rig.daemon->calls(QStringLiteral("click")).size());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

BENCHMARK(PressOneBoundKey)->Unit(benchmark::kMillisecond)->MinTime(qm::bench::minTime(2.0))->UseRealTime();

}  // namespace
