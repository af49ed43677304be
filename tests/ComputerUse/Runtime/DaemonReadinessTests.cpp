// What a user is told when a daemon does not become ready, for each owner that starts one:
// the controller sessions, the desktop-wide driver and the background agents' daemons. They
// share one readiness wait and differ in which check comes first, who is stopped on the way
// out and their words. The daemon is the fake daemon program; time is a manual clock that
// moves only once the daemon has done what the case needs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "ComputerUse/Driver/BackgroundDriverBench.h"
#include "ComputerUse/Driver/DesktopDriverBench.h"
#include "ComputerUse/Runtime/ComputerUseDriverSupport.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonReadiness.h"
#include "Support/FakeCuaDaemon.h"

namespace qm::daemonreadinesstests {
namespace {

using Error = ComputerUseDriverError;
using Kind = ComputerUseDriverError::Kind;
using test::processGone;
using test::waitUntil;

enum class Owner { sessions, desktop, background };
enum class Happening { crashesDuringStart, diesWhileStopped, staysSilent };

const char* nameOf(Owner owner) {
    switch (owner) {
    case Owner::sessions: return "sessions";
    case Owner::desktop: return "desktop";
    case Owner::background: return "background";
    }
    return "";
}

// One owner's start, seen the same way whatever the owner.
struct StartUnderTest {
    ManualClock* clock = nullptr;
    std::function<std::optional<qint64>()> daemon;
    std::function<void()> stopDaemonOnly;
    std::function<std::optional<std::optional<Error>>()> ending;  // none while it runs; inner none: ready
};

template <typename Outcome>
std::function<std::optional<std::optional<Error>>()> endingOf(const std::shared_ptr<std::optional<Outcome>>& outcome) {
    return [outcome]() -> std::optional<std::optional<Error>> {
        if (!outcome->has_value()) return std::nullopt;
        if (**outcome) return std::optional<Error>{};
        return std::optional<Error>{(*outcome)->error()};
    };
}

// Moves the clock on in polls until the start ended; `when` holds it back until it is true.
std::optional<Error> finish(StartUnderTest& start, const std::function<bool()>& when) {
    std::optional<std::optional<Error>> ended;
    const bool done = waitUntil([&] {
        ended = start.ending();
        if (ended) return true;
        if (when()) start.clock->advance(std::chrono::milliseconds(100));
        ended = start.ending();
        return ended.has_value();
    });
    EXPECT_TRUE(done) << "the start never ended";
    return ended.value_or(std::optional<Error>{});
}

std::optional<Error> run(StartUnderTest& start, Happening happening) {
    EXPECT_TRUE(waitUntil([&] { return start.daemon().has_value() || start.ending().has_value(); }));
    const std::optional<qint64> pid = start.daemon();
    switch (happening) {
    case Happening::crashesDuringStart: return finish(start, [&] { return !pid || processGone(*pid); });
    case Happening::diesWhileStopped:
        start.stopDaemonOnly();
        EXPECT_TRUE(pid && waitUntil([&] { return processGone(*pid); })) << "the stop ends the daemon";
        return finish(start, [] { return true; });
    case Happening::staysSilent:
        start.clock->advance(std::chrono::milliseconds(8000));
        return finish(start, [] { return true; });
    }
    return std::nullopt;
}

std::optional<Error> runSessions(Happening happening, const QString& modes) {
    test::DriverBench bench(modes);
    auto outcome = std::make_shared<std::optional<ComputerUseDriver::StartOutcome>>();
    auto running = [](ComputerUseDriver& driver,
                      std::shared_ptr<std::optional<ComputerUseDriver::StartOutcome>> into) -> QCoro::Task<void> {
        auto starting = driver.start(test::DriverBench::request(QStringLiteral("org.example.Editor"), 4242), {});
        *into = co_await starting;
    }(bench.driver(), outcome);
    StartUnderTest start{&bench.clock(), [&] { return bench.driver().activeDaemonProcessIdentifier(); },
                         [&] { bench.driver().stopActiveSession(); }, endingOf(outcome)};
    auto ended = run(start, happening);
    EXPECT_TRUE(bench.foldersSettleAt(0));
    return ended;
}

std::optional<Error> runDesktop(Happening happening, const QString& modes) {
    ManualClock clock;
    test::DesktopDriverBench bench(modes, &clock);
    auto outcome = std::make_shared<std::optional<DesktopComputerDriver::StartOutcome>>();
    auto running = [](DesktopComputerDriver& driver,
                      std::shared_ptr<std::optional<DesktopComputerDriver::StartOutcome>> into) -> QCoro::Task<void> {
        auto starting = driver.ensureRunning();
        *into = co_await starting;
    }(bench.driver(), outcome);
    StartUnderTest start{&clock, [&] { return bench.driver().daemonProcessIdentifier(); },
                         [&] { bench.driver().teardown(); }, endingOf(outcome)};
    auto ended = run(start, happening);
    EXPECT_TRUE(bench.foldersSettleAt(0));
    return ended;
}

std::optional<Error> runBackground(Happening happening, const QString& modes) {
    test::BackgroundDriverBench bench(modes);
    auto outcome = std::make_shared<std::optional<BackgroundComputerUseDrivers::StartOutcome>>();
    auto running =
        [](BackgroundComputerUseDrivers& drivers,
           std::shared_ptr<std::optional<BackgroundComputerUseDrivers::StartOutcome>> into) -> QCoro::Task<void> {
        auto starting = drivers.start({QStringLiteral("org.gnome.Calculator")});
        *into = co_await starting;
    }(bench.drivers(), outcome);
    const auto socket = [&]() -> std::optional<QString> {
        const QStringList sockets = bench.drivers().socketPaths();
        if (sockets.isEmpty()) return std::nullopt;
        return sockets.first();
    };
    StartUnderTest start{&bench.clock(),
                         [&]() -> std::optional<qint64> {
                             if (const auto path = socket()) return bench.drivers().processIdentifier(*path);
                             return std::nullopt;
                         },
                         [&] {
                             if (const auto path = socket()) bench.drivers().stop(*path);
                         },
                         endingOf(outcome)};
    auto ended = run(start, happening);
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty()) << "no record outlives a failed start";
    return ended;
}

TEST(DaemonReadiness, EachOwnerTellsTheUserWhyItsDaemonNeverBecameReady) {
    const QString crash = QStringLiteral("Computer Control stopped unexpectedly (1). local control service: boom");
    const QString silent =
        QStringLiteral("Computer Control could not start. The private socket was not ready in time.");
    struct Case {
        Owner owner;
        Happening happening;
        Kind kind;
        QString text;
    };
    const Case cases[] = {
        // A crash is an exit, with the daemon's own words where its owner keeps its log.
        {Owner::sessions, Happening::crashesDuringStart, Kind::exited, crash},
        {Owner::desktop, Happening::crashesDuringStart, Kind::exited, crash},
        {Owner::background, Happening::crashesDuringStart, Kind::exited,
         QStringLiteral("Computer Control stopped unexpectedly (1).")},
        // Stopped by its owner while the start waits: the controller sessions never ask
        // whether the daemon is still theirs and see it end; the others give the start up.
        {Owner::sessions, Happening::diesWhileStopped, Kind::exited,
         QStringLiteral("Computer Control stopped unexpectedly (143).")},
        {Owner::desktop, Happening::diesWhileStopped, Kind::cancelled, QString()},
        {Owner::background, Happening::diesWhileStopped, Kind::cancelled, QString()},
        // Eight seconds on the clock without a socket.
        {Owner::sessions, Happening::staysSilent, Kind::failedToStart, silent},
        {Owner::desktop, Happening::staysSilent, Kind::failedToStart, silent},
        {Owner::background, Happening::staysSilent, Kind::failedToStart,
         QStringLiteral("Computer Control could not start. The background Computer Use driver did not start in time.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << nameOf(c.owner) << " happening " << int(c.happening));
        const QString modes =
            c.happening == Happening::crashesDuringStart ? QStringLiteral("boom") : QStringLiteral("never-bind");
        std::optional<Error> ended;
        switch (c.owner) {
        case Owner::sessions: ended = runSessions(c.happening, modes); break;
        case Owner::desktop: ended = runDesktop(c.happening, modes); break;
        case Owner::background: ended = runBackground(c.happening, modes); break;
        }
        ASSERT_TRUE(ended) << "a daemon that never became ready was reported ready";
        EXPECT_EQ(ended->kind, c.kind) << ended->description().toStdString();
        if (c.kind != Kind::cancelled) {
            EXPECT_EQ(ended->description().trimmed().toStdString(), c.text.toStdString());
        }
    }
}

// A stop, or the owner letting the daemon go, while a good probe is in flight: only the
// desktop driver's policy gives the start up, and only then is its daemon stopped. The
// daemon is a long sleep; the socket is a fake daemon that answers the probe.
TEST(DaemonReadiness, AStopDuringAGoodProbeCountsOnlyWhereThePolicySaysSo) {
    using Readiness = CuaDaemonReadiness;
    enum class During { nothing, stop, letGo };
    struct Case {
        const char* label;
        Readiness::GoodProbe goodProbe;
        During during;
        bool ready;
        bool stopped;
    };
    const Case cases[] = {
        {"answered, nothing asked", Readiness::GoodProbe::isReadyIfStillWantedHere, During::nothing, true, false},
        {"answered after a stop, owner checks later", Readiness::GoodProbe::isReady, During::stop, true, false},
        {"answered after a stop, still wanted here", Readiness::GoodProbe::isReadyIfStillWantedHere, During::stop,
         false, true},
        {"answered after the owner let it go", Readiness::GoodProbe::isReadyIfStillWantedHere, During::letGo, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir folder;
        std::stop_source stop;
        std::atomic<bool> ours{true};
        auto desktop = std::make_shared<SimulatedDesktop>(folder.path() + "/captures");
        test::FakeCuaDaemon daemon({.socketPath = folder.path() + "/driver.sock",
                                    .desktop = desktop,
                                    .onRequest = [&](const test::FakeCuaRequest&) {
                                        if (c.during == During::stop) stop.request_stop();
                                        if (c.during == During::letGo) ours = false;
                                    }});
        ASSERT_TRUE(daemon.isListening()) << daemon.failure().toStdString();
        ManualClock clock;
        auto process = std::make_shared<CuaDaemonProcess>(clock);
        ASSERT_TRUE(process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, folder.path(), {}));

        int stops = 0;
        Readiness readiness;
        readiness.goodProbe = c.goodProbe;
        readiness.ownerAlive = [] { return true; };
        readiness.stillOurs = [&] { return ours.load(); };
        readiness.stopOurs = [&] { ++stops; };
        readiness.exitDetail = [] { return QString(); };
        readiness.lateDetail = [] { return QStringLiteral("late"); };
        std::optional<std::expected<void, ComputerUseDriverError>> outcome;
        auto running = [](Readiness given, ManualClock* on, std::shared_ptr<CuaDaemonProcess> daemonProcess,
                          QString socket, std::stop_token token,
                          std::optional<std::expected<void, ComputerUseDriverError>>& into) -> QCoro::Task<void> {
            auto waiting = Readiness::wait(std::move(given), on, std::move(daemonProcess), socket, token);
            into = co_await waiting;
        }(readiness, &clock, process, daemon.socketPath(), stop.get_token(), outcome);
        ASSERT_TRUE(waitUntil([&] {
            if (!outcome) clock.advance(Readiness::pollInterval);
            return outcome.has_value();
        }));
        EXPECT_EQ(outcome->has_value(), c.ready);
        if (!c.ready) {
            EXPECT_EQ(outcome->error().kind, Kind::cancelled);
        }
        EXPECT_EQ(stops, c.stopped ? 1 : 0);
        ::kill(pid_t(process->pid()), SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return process->hasExited(); }));
    }
}

}  // namespace
}  // namespace qm::daemonreadinesstests
