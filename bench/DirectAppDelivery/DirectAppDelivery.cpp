// The costs of the direct delivery into a named app that a user waits for.
//   KeypadPress: one press of the GTK calculator's "1" key as the named-app control makes it,
//                on a private Xvfb with openbox and a private accessibility bus: a fresh
//                reading of the window, the one exact match, the press, and its verification
//                that the window changed. The aim is under 400 ms.
//   KeypadSum:   "12 plus 7" pressed as the named-app control presses it, from the first
//                reading of the window to "19" read on the display: for each of 1, 2, +, 7
//                and = a fresh reading, the one exact match and the verified press. The aim
//                is under 1.5 s.
//   KeypadSumAsOne: the same sum as the named-app control now presses a keypad: one reading,
//                the five keys pressed in order against it, the change proved once after the
//                last, and "19" read on the display. The aim is under 1.5 s; KeypadSum beside
//                it is the key-by-key way.
//   CachedCatalogueLookup: the applications an utterance names, on the main thread, once the
//                installed list (300 desktop entries) is built and watched. The aim is under 1 ms.
// Wall time per iteration; median and 99th percentile as counters, the aim beside them.
// KeypadPress and KeypadSum need Xvfb, openbox, dbus-daemon, at-spi2-core and
// gnome-calculator, and skip without them.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "ComputerUse/Accessibility/AXControl.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "Platform/Linux/XdgApplicationCatalog.h"
#include "Voice/Direct/AppDeliveryTargets.h"

namespace {

using namespace qm;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

void report(benchmark::State& state, std::vector<double>& times, double aimMs) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["aim_ms"] = aimMs;
}

struct CalculatorRig {
    test::RealDesktop desktop;
    qint64 pid = 0;
    QString missing;
    std::unique_ptr<AXControl> control;

    CalculatorRig() {
        const auto started = test::startCalculator(desktop);
        if (!started || *started <= 0) {
            missing = started ? QStringLiteral("the calculator's window did not come up") : started.error();
            return;
        }
        pid = *started;
        control = std::make_unique<AXControl>(AXControl::Services{desktop.services(), qint64(::getpid()), {}, {}});
    }

    // A fresh reading, the one enabled button titled `title`, and its press; an error, or none
    // when the press was verified.
    std::optional<QString> press(const QString& title) {
        const AXControl::SnapshotResult listed = control->snapshotFrontmostWindow({}, AXControl::ListingSlot::local);
        const auto* snapshot = std::get_if<AXControl::SnapshotSuccess>(&listed);
        if (!snapshot) return std::get<AXControl::SnapshotFailure>(listed).message;
        const AXControl::Element* key = nullptr;
        int matches = 0;
        for (const AXControl::Element& element : snapshot->elements)
            if (element.enabled && element.title == title && element.axRole == u"AXButton") {
                key = &element;
                ++matches;
            }
        if (matches != 1) return QStringLiteral("the key ") + title + QStringLiteral(" is not there exactly once");
        const QJsonObject pressed =
            control->click(key->index, snapshot->token,
                           AXControl::ClickExpectation{pid, snapshot->applicationName, snapshot->windowTitle,
                                                       key->axRole, key->roleLabel, key->title, true},
                           nullptr);
        if (pressed.value("verified") != QJsonValue(true))
            return QStringLiteral("the press of ") + title + QStringLiteral(" was not verified");
        return std::nullopt;
    }

    // Whatever the display holds (another family's presses or result) taken to a result of
    // its own, 0, after which a digit starts a new sum and the first key visibly changes the
    // display. "=" alone would not do: pressed on a result, this calculator shows that
    // result's sum again, and the next keys extend it.
    void startAfresh() {
        (void)press(QStringLiteral("0"));
        (void)press(QStringLiteral("="));
    }

    // One reading, and the keys `titles` pressed as one sequence on it; an error, or none when
    // the presses were verified.
    std::optional<QString> pressTogether(const QStringList& titles) {
        const AXControl::SnapshotResult listed = control->snapshotFrontmostWindow({}, AXControl::ListingSlot::local);
        const auto* snapshot = std::get_if<AXControl::SnapshotSuccess>(&listed);
        if (!snapshot) return std::get<AXControl::SnapshotFailure>(listed).message;
        QList<int> indices;
        AXControl::SequenceExpectation expected{pid, snapshot->applicationName, snapshot->windowTitle, {}, {}};
        for (const QString& title : titles) {
            const auto key = std::ranges::find_if(snapshot->elements, [&](const AXControl::Element& element) {
                return element.enabled && element.title == title && element.axRole == u"AXButton";
            });
            if (key == snapshot->elements.end())
                return QStringLiteral("the key ") + title + QStringLiteral(" is not there");
            indices.append(key->index);
            expected.axRoles.append(key->axRole);
            expected.titles.append(key->title);
        }
        const QJsonObject pressed = control->clickSequence(indices, snapshot->token, expected, nullptr);
        if (pressed.value("verified") != QJsonValue(true))
            return QStringLiteral("the presses were not verified: ") +
                   QString::fromUtf8(QJsonDocument(pressed).toJson(QJsonDocument::Compact));
        return std::nullopt;
    }
};

CalculatorRig& calculator() {
    static CalculatorRig rig;
    return rig;
}

void KeypadPress(benchmark::State& state) {
    CalculatorRig& rig = calculator();
    if (!rig.missing.isEmpty()) return state.SkipWithError(qPrintable(rig.missing));
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const std::optional<QString> failed = rig.press(QStringLiteral("1"));
        times.push_back(Milliseconds(SteadyClock::now() - start).count());
        if (failed) return state.SkipWithError(qPrintable(*failed));
    }
    report(state, times, 400);
}
BENCHMARK(KeypadPress)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(20))->UseRealTime();

void KeypadSum(benchmark::State& state) {
    CalculatorRig& rig = calculator();
    if (!rig.missing.isEmpty()) return state.SkipWithError(qPrintable(rig.missing));
    AccessibilityClient& reader = *rig.desktop.services().accessibility;
    rig.startAfresh();
    std::vector<double> times;
    for (auto _ : state) {
        // A digit after a result starts a new sum, and "=" is verified only when the display
        // changed from "12+7": the 19 read at the end is this sum's.
        const auto start = SteadyClock::now();
        for (const char* key : {"1", "2", "+", "7", "="})
            if (const std::optional<QString> failed = rig.press(QString::fromLatin1(key)))
                return state.SkipWithError(qPrintable(*failed));
        const std::optional<QString> shown = test::calculatorDisplay(reader, rig.pid);
        times.push_back(Milliseconds(SteadyClock::now() - start).count());
        if (!shown || shown->trimmed() != u"19")
            return state.SkipWithError(qPrintable(QStringLiteral("the display shows ") + shown.value_or("nothing")));
    }
    report(state, times, 1500);
}
BENCHMARK(KeypadSum)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(10))->UseRealTime();

void KeypadSumAsOne(benchmark::State& state) {
    CalculatorRig& rig = calculator();
    if (!rig.missing.isEmpty()) return state.SkipWithError(qPrintable(rig.missing));
    AccessibilityClient& reader = *rig.desktop.services().accessibility;
    rig.startAfresh();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        if (const std::optional<QString> failed = rig.pressTogether({"1", "2", "+", "7", "="}))
            return state.SkipWithError(qPrintable(*failed));
        // The calculator works its result out after the last click: read until it shows.
        std::optional<QString> shown = test::calculatorDisplay(reader, rig.pid);
        for (const auto given = SteadyClock::now();
             (!shown || shown->trimmed() != u"19") && SteadyClock::now() - given < std::chrono::seconds(5);)
            shown = test::calculatorDisplay(reader, rig.pid);
        times.push_back(Milliseconds(SteadyClock::now() - start).count());
        if (!shown || shown->trimmed() != u"19")
            return state.SkipWithError(qPrintable(QStringLiteral("the display shows ") + shown.value_or("nothing")));
    }
    report(state, times, 1500);
}
BENCHMARK(KeypadSumAsOne)->Unit(benchmark::kMillisecond)->Iterations(qm::bench::iterations(10))->UseRealTime();

class NoRunningApplications final : public RunningApplications {
public:
    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override {
        return QList<RunningApplication>{};
    }
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override {
        return std::optional<RunningApplication>();
    }
    std::expected<void, DesktopError> activate(qint64) override { return {}; }
    std::expected<void, DesktopError> quit(qint64) override { return {}; }
};

void CachedCatalogueLookup(benchmark::State& state) {
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("share/applications"));
    QDir().mkpath(folder);
    for (int n = 0; n < 300; ++n) {
        QFile entry(folder + QStringLiteral("/org.example.App%1.desktop").arg(n));
        if (!entry.open(QIODevice::WriteOnly)) return state.SkipWithError("no desktop entries");
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Example App %1\nExec=/usr/bin/app%1\n")
                        .arg(n)
                        .toUtf8());
    }
    auto catalog = std::make_shared<XdgApplicationCatalog>(
        XdgApplicationCatalog::Environment{home.filePath(QStringLiteral("share")), {}});
    AppDeliveryTargets targets(catalog, std::make_shared<NoRunningApplications>(), {folder});
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (!targets.installedListIsCurrent() && SteadyClock::now() < deadline) QCoreApplication::processEvents();
    if (!targets.installedListIsCurrent()) return state.SkipWithError("the catalogue was never built");
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const QList<SemanticAppDeliveryTarget> named = targets.mentionedIn(
            QStringLiteral("type hello world in example app 42"), ExternalFallback::none, {}, std::nullopt);
        times.push_back(Milliseconds(SteadyClock::now() - start).count());
        benchmark::DoNotOptimize(named);
    }
    report(state, times, 1);
}
BENCHMARK(CachedCatalogueLookup)->Unit(benchmark::kMicrosecond)->Iterations(qm::bench::iterations(200))->UseRealTime();

}  // namespace
