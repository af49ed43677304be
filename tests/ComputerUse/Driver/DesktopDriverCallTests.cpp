#include <gtest/gtest.h>

#include <signal.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include "ComputerUse/Driver/DesktopDriverBench.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::desktopdrivercalltests {
namespace {

using test::DesktopDriverBench;

const QJsonValue kAbsent(QJsonValue::Undefined);

std::string dump(const QJsonObject& result) {
    return QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString();
}
const QJsonObject kApps{{"apps", QJsonArray{QJsonObject{{"name", "Calculator"}, {"pid", 77}}}}};

TEST(DesktopDriverCall, TwoConcurrentCallsShareOneDesktopWideDaemon) {
    DesktopDriverBench bench;
    bench.script([](const test::FakeCuaRequest& request) -> std::optional<QJsonObject> {
        if (request.name == u"list_apps") return DesktopDriverBench::toolAnswer(kApps);
        return std::nullopt;
    });
    std::optional<QJsonObject> first;
    std::optional<QJsonObject> second;
    const auto run = [](DesktopComputerDriver& driver, std::optional<QJsonObject>& into) -> QCoro::Task<void> {
        auto calling = driver.call("list_apps", kAbsent, {}, {});
        into = co_await calling;
    };
    auto one = run(bench.driver(), first);
    auto two = run(bench.driver(), second);
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }));
    for (const QJsonObject* result : {&*first, &*second}) {
        EXPECT_EQ(result->value("status"), "succeeded") << dump(*result);
        EXPECT_EQ(result->value("summary"), "list_apps returned the current state.");
        EXPECT_EQ(result->value("verified"), true);
        EXPECT_EQ(result->value("effect_committed"), false);
        EXPECT_EQ(result->value("result").toObject(), kApps);
        EXPECT_FALSE(result->contains("next"));
    }
    EXPECT_EQ(bench.launches(), 1);
    ASSERT_EQ(bench.runtimeFolders().size(), 1);
    const QString folder = bench.runtimeRoot() + u'/' + bench.runtimeFolders().first();
    EXPECT_TRUE(bench.runtimeFolders().first().startsWith(QStringLiteral("quillmere-cua-%1-").arg(::getuid())));
    const QStringList expected{"serve",
                               "--embedded",
                               "--socket",
                               folder + "/driver.sock",
                               "--pid-file",
                               folder + "/driver.pid",
                               "--host-bundle-id",
                               "com.quillmere.app.debug",
                               "--no-permissions-gate",
                               "--glide-ms",
                               "50",
                               "--dwell-ms",
                               "0",
                               "--permission-mode",
                               "unrestricted",
                               "--dangerously-bypass-approvals"};
    EXPECT_EQ(bench.recordedArguments(), expected) << bench.recordedArguments().join(u' ').toStdString();
    const QStringList environment = bench.recordedEnvironment();
    EXPECT_TRUE(environment.contains("CUA_DRIVER_ENABLE_LEGACY_PAGE_MUTATIONS=1"));
    EXPECT_TRUE(environment.contains("CUA_DRIVER_EMBEDDED=1"));
    EXPECT_TRUE(environment.contains("CUA_DRIVER_HOST_BUNDLE_ID=com.quillmere.app.debug"));
    EXPECT_TRUE(std::any_of(environment.begin(), environment.end(), [](const QString& line) {
        return line.startsWith("CUA_DRIVER_POLICY_FILE=") &&
               line.endsWith("/share/quillmere/ComputerDriverDesktopPolicy.yaml");
    }));
    // The daemon runs on: a further call reuses it.
    EXPECT_EQ(bench.call("list_apps").value("status"), "succeeded");
    EXPECT_EQ(bench.launches(), 1);
    const auto calls = bench.farEnd().calls("list_apps");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls.front().args.contains("session")) << "list_apps runs outside a daemon session";
}

TEST(DesktopDriverCall, ACursorThemeInTheHomeFolderIsPassedBeforeThePermissionMode) {
    DesktopDriverBench bench;
    QTemporaryDir home;
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QString theme = DesktopComputerDriver::cursorThemeFile();
    QDir().mkpath(QFileInfo(theme).path());
    QFile file(theme);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QJsonObject result = bench.call("list_windows");
    qputenv("HOME", previous);
    EXPECT_EQ(result.value("status"), "succeeded");
    const QStringList arguments = bench.recordedArguments();
    const qsizetype at = arguments.indexOf("--cursor-theme");
    ASSERT_GE(at, 0);
    EXPECT_EQ(arguments.value(at + 1), "com.quillmere.cursor.aurora");
    EXPECT_EQ(arguments.value(at + 2), "--permission-mode");
}

TEST(DesktopDriverCall, WhatIsRefusedBeforeAnyDaemonStarts) {
    DesktopDriverBench bench;
    const QString names = DriverToolVocabulary::toolNames().join(", ");
    ASSERT_TRUE(names.startsWith("bring_to_front, ") && names.endsWith(", zoom"));
    struct Case {
        QString tool;
        QJsonValue arguments;
        QString code;
        QString error;
        QString status = QStringLiteral("failed");
    };
    const QList<Case> cases{
        {"open window", kAbsent, "computer_driver_unknown_tool",
         QStringLiteral("Unknown Computer Use tool \"open_window\". Valid tools: %1.").arg(names)},
        {"click", QStringLiteral("[1, 2]"), "computer_driver_invalid_arguments",
         "driver_arguments must be a JSON object, for example {\"pid\": 123, \"window_id\": 456}."},
        {"kill_app", QJsonObject{{"pid", QString::number(QCoreApplication::applicationPid())}},
         "computer_driver_self_target", "Quillmere cannot quit itself this way."},
        {"Screenshot", kAbsent, "screen_recording_permission_missing", {}, "needs_user"},
        {"zoom", kAbsent, "screen_recording_permission_missing", {}, "needs_user"},
        {"parse_visual_regions", kAbsent, "screen_recording_permission_missing", {}, "needs_user"},
    };
    for (const Case& c : cases) {
        const QJsonObject result = bench.call(c.tool, c.arguments);
        EXPECT_EQ(result.value("failure_code").toString(), c.code) << c.tool.toStdString();
        EXPECT_EQ(result.value("status").toString(), c.status) << c.tool.toStdString();
        EXPECT_EQ(result.value("verified"), true);
        EXPECT_EQ(result.value("effect_committed"), false);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result.value("error").toString(), c.error);
        }
    }
    EXPECT_TRUE(bench.call("zoom").value("error").toString().contains("X11 session"));
    EXPECT_EQ(bench.launches(), 0);
}

TEST(DesktopDriverCall, AClickWhoseDaemonDiesIsUncertainAndNotRetried) {
    DesktopDriverBench bench;
    std::atomic<pid_t> daemon{0};
    bench.script([&daemon](const test::FakeCuaRequest& request) -> std::optional<QJsonObject> {
        if (request.name == u"click") ::kill(daemon.load(), SIGKILL);
        return std::nullopt;
    });
    ASSERT_EQ(bench.call("list_windows").value("status"), "succeeded");
    daemon = pid_t(bench.driver().daemonProcessIdentifier().value_or(0));
    ASSERT_GT(daemon.load(), 0);
    const QJsonObject result = bench.call("click", QJsonObject{{"pid", 5}, {"element_token", "ax-1"}});
    EXPECT_EQ(result.value("status"), "uncertain");
    EXPECT_EQ(result.value("side_effect_may_have_started"), true);
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("failure_code"), "computer_driver_transport_failed");
    EXPECT_EQ(result.value("hint"),
              "The action may or may not have happened. Observe the app again before deciding whether to repeat it.");
    EXPECT_EQ(bench.farEnd().calls("click").size(), 1u);
    EXPECT_TRUE(test::waitUntil([&] { return !bench.driver().daemonIsRunning(); }));
    EXPECT_EQ(bench.launches(), 1) << "an effect never restarts the daemon itself";
}

TEST(DesktopDriverCall, AReadWhoseDaemonDiesIsAskedOnceMoreOfANewDaemon) {
    DesktopDriverBench bench;
    std::atomic<pid_t> daemon{0};
    std::atomic<int> reads{0};
    bench.script([&](const test::FakeCuaRequest& request) -> std::optional<QJsonObject> {
        if (request.name != u"list_apps") return std::nullopt;
        if (reads++ == 0) ::kill(daemon.load(), SIGKILL);
        return DesktopDriverBench::toolAnswer(kApps);
    });
    ASSERT_EQ(bench.call("list_windows").value("status"), "succeeded");
    daemon = pid_t(bench.driver().daemonProcessIdentifier().value_or(0));
    const QJsonObject result = bench.call("list_apps");
    EXPECT_EQ(result.value("status"), "succeeded") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(bench.launches(), 2);
    EXPECT_TRUE(bench.foldersSettleAt(1));
}

TEST(DesktopDriverCall, AStartThatFailsTellsWhyWithoutNamingTheDaemon) {
    DesktopDriverBench bench(QStringLiteral("boom"));
    const QJsonObject result = bench.call("list_apps");
    EXPECT_EQ(result.value("failure_code"), "computer_driver_unavailable");
    EXPECT_EQ(result.value("error"), "Computer Control stopped unexpectedly (1). local control service: boom");
    EXPECT_EQ(bench.driver().recentLog(), "cua-driver: boom\n");
    EXPECT_TRUE(bench.foldersSettleAt(0));
    // Not remembered: the next call tries again.
    (void)bench.call("list_apps");
    EXPECT_EQ(bench.launches(), 2);

    DesktopDriverBench untrusted;
    untrusted.desktop().setTrusted(false);
    EXPECT_EQ(untrusted.call("list_apps").value("error"), "Computer Control needs Accessibility permission.");
    EXPECT_EQ(untrusted.launches(), 0);
}

TEST(DesktopDriverCall, ADaemonThatDiesBetweenCallsIsReplacedInANewFolder) {
    DesktopDriverBench bench;
    ASSERT_EQ(bench.call("list_windows").value("status"), "succeeded");
    const QString firstFolder = bench.driver().runtimeDirectory().value_or(QString());
    const qint64 first = bench.driver().daemonProcessIdentifier().value_or(0);
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return !bench.driver().socketPath(); })) << "its exit clears the daemon";
    EXPECT_FALSE(bench.driver().daemonProcessIdentifier());
    EXPECT_FALSE(QFileInfo::exists(firstFolder));
    ASSERT_EQ(bench.call("list_windows").value("status"), "succeeded");
    EXPECT_EQ(bench.launches(), 2);
    EXPECT_NE(bench.driver().runtimeDirectory(), firstFolder);
    EXPECT_NE(bench.driver().daemonProcessIdentifier(), first);
}

TEST(DesktopDriverCall, RefusalsCarryTheirHintsInTheServicesWords) {
    DesktopDriverBench bench;
    struct Case {
        QJsonObject structured;
        QString code;
        QString message;
        QString hint;
    };
    const QList<Case> cases{
        {{{"status", "refused"}, {"refusal", QJsonObject{{"code", "stale_snapshot"}, {"message", "Stale."}}}},
         "stale_snapshot",
         "Stale.",
         "Call list_windows or get_window_state again, then retry with the fresh ids."},
        {{{"status", "refused"},
          {"refusal", QJsonObject{{"code", "background_unavailable"}, {"message", "No background input."}}}},
         "background_unavailable",
         "No background input.",
         "Retry the same call with delivery_mode \"foreground\"."},
        {{{"effect", "refused"}, {"message", "cua-driver said no"}, {"suggestion", "Ask CUA later."}},
         "computer_driver_refused",
         "local control service said no",
         {}},
    };
    for (const Case& c : cases) {
        bench.script([&c](const test::FakeCuaRequest&) -> std::optional<QJsonObject> {
            return DesktopDriverBench::toolAnswer(c.structured, true);
        });
        const QJsonObject result = bench.call("click", QJsonObject{{"pid", 5}});
        EXPECT_EQ(result.value("failure_code").toString(), c.code) << dump(result);
        EXPECT_EQ(result.value("error").toString(), c.message);
        EXPECT_EQ(result.value("hint").toString(), c.hint);
        EXPECT_EQ(result.value("tool"), "click");
        EXPECT_EQ(result.value("verified"), true);
    }
    EXPECT_EQ(bench.call("click", QJsonObject{{"pid", 5}}).value("suggestion"), "Ask local control service later.");
    bench.script([](const test::FakeCuaRequest&) -> std::optional<QJsonObject> {
        return QJsonObject{{"ok", false}, {"error", "The cua_driver is busy."}};
    });
    const QJsonObject rejected = bench.call("list_apps");
    EXPECT_EQ(rejected.value("failure_code"), "computer_driver_rejected");
    EXPECT_EQ(rejected.value("error"), "The local control service is busy.");
}

TEST(DesktopDriverCall, AnEffectSaysWhetherTheAppConfirmedIt) {
    DesktopDriverBench bench;
    std::atomic<bool> confirm{true};
    bench.script([&confirm](const test::FakeCuaRequest&) -> std::optional<QJsonObject> {
        return DesktopDriverBench::toolAnswer(confirm ? QJsonObject{{"effect", "confirmed"}} : QJsonObject{});
    });
    const QJsonObject confirmed = bench.call("click", QJsonObject{{"pid", 5}});
    EXPECT_EQ(confirmed.value("verified"), true);
    EXPECT_EQ(confirmed.value("requested_outcome_verified"), true);
    EXPECT_EQ(confirmed.value("effect_committed"), true);
    EXPECT_EQ(confirmed.value("summary"), "click done; the app confirmed it.");
    EXPECT_TRUE(confirmed.value("next").toString().startsWith("If the user's request is now done"));
    confirm = false;
    const QJsonObject sent = bench.call("click", QJsonObject{{"pid", 5}});
    EXPECT_EQ(sent.value("verified"), false);
    EXPECT_EQ(sent.value("summary"), "click was sent; the app did not confirm a change.");
    EXPECT_TRUE(sent.value("next").toString().startsWith("Observe once to check whether it worked"));
    const auto clicks = bench.farEnd().calls("click");
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks.front().args.value("session"), "quillmere-voice");
}

TEST(DesktopDriverCall, TheModelNeverSeesTheDaemonsOwnWindows) {
    DesktopDriverBench bench;
    ASSERT_EQ(bench.call("list_apps").value("status"), "failed");
    const qint64 daemon = bench.driver().daemonProcessIdentifier().value_or(0);
    bench.script([daemon](const test::FakeCuaRequest&) -> std::optional<QJsonObject> {
        return DesktopDriverBench::toolAnswer({{"windows", QJsonArray{QJsonObject{{"pid", 10}, {"title", "A"}},
                                                                      QJsonObject{{"pid", daemon}, {"title", "own"}},
                                                                      QJsonObject{{"pid", 11}, {"title", "B"}}}}});
    });
    const QJsonArray windows = bench.call("list_windows").value("result").toObject().value("windows").toArray();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0].toObject().value("title"), "A");
    EXPECT_EQ(windows[1].toObject().value("title"), "B");
}

QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(DesktopDriverCall, AScreenshotIsNamedInTheRuntimeFolderHandedOverAndRemoved) {
    DesktopDriverBench bench;
    bench.permissions().screenCaptureAllowed = true;
    std::mutex lock;
    QString written;
    bench.script([&](const test::FakeCuaRequest& request) -> std::optional<QJsonObject> {
        if (request.name != u"get_window_state") return std::nullopt;
        const QString path = request.args.value("screenshot_out_file").toString();
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(pngOf(QSize(40, 30)));
        file.close();
        std::lock_guard guard(lock);
        written = path;
        return DesktopDriverBench::toolAnswer({{"elements", QJsonArray()}, {"screenshot_file_path", path}});
    });
    QList<QByteArray> frames;
    const QJsonObject result =
        bench.call("get_window_state", QJsonObject{{"pid", 5}, {"window_id", 6}}, [&frames](const QByteArray& jpeg) {
            frames.append(jpeg);
            return true;
        });
    EXPECT_EQ(result.value("status"), "succeeded");
    EXPECT_TRUE(result.value("screenshot").toString().startsWith("The screenshot was sent to you as an image."));
    EXPECT_FALSE(result.value("result").toObject().contains("screenshot_file_path"));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_TRUE(frames.first().startsWith("\xFF\xD8"));
    std::lock_guard guard(lock);
    EXPECT_EQ(QFileInfo(written).path(), bench.driver().runtimeDirectory().value_or(QString()));
    EXPECT_TRUE(QFileInfo(written).fileName().startsWith("shot-") && written.endsWith(".png"));
    EXPECT_FALSE(QFileInfo::exists(written)) << "the call removes its screenshot";

    // Without screen capture the window comes without its image.
    bench.permissions().screenCaptureAllowed = false;
    bench.script({});
    (void)bench.call("get_window_state", QJsonObject{{"pid", 5}, {"window_id", 6}});
    const auto reads = bench.farEnd().calls("get_window_state");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads.back().args.value("include_screenshot"), false);
    EXPECT_FALSE(reads.back().args.contains("screenshot_out_file"));
}

TEST(DesktopDriverCall, ARefusedScreenshotGivesWayToTheFirstImageOfTheResult) {
    DesktopDriverBench bench;
    bench.permissions().screenCaptureAllowed = true;
    const QString inline64 = QString::fromLatin1(pngOf(QSize(80, 80)).toBase64());
    bench.script([&inline64](const test::FakeCuaRequest& request) -> std::optional<QJsonObject> {
        QFile file(request.args.value("screenshot_out_file").toString());
        if (file.open(QIODevice::WriteOnly)) file.write(pngOf(QSize(20, 20)));
        return DesktopDriverBench::toolAnswer(
            {{"content", QJsonArray{QJsonObject{{"type", "image"}, {"data", inline64}}}}});
    });
    QList<QSize> offered;
    const auto refuseFirst = [&offered](const QByteArray& jpeg) {
        offered.append(QImage::fromData(jpeg).size());
        return offered.size() > 1;
    };
    const QJsonObject result = bench.call("get_desktop_state", kAbsent, refuseFirst);
    EXPECT_EQ(offered, (QList<QSize>{QSize(20, 20), QSize(80, 80)}));
    EXPECT_TRUE(result.contains("screenshot"));
    EXPECT_EQ(bench.farEnd().calls("get_desktop_state").front().args.value("max_image_dimension"), 1600);
    const auto refuseAll = [](const QByteArray&) { return false; };
    EXPECT_FALSE(
        bench.call("get_desktop_state", QJsonObject{{"max_image_dimension", 800}}, refuseAll).contains("screenshot"));
    EXPECT_EQ(bench.farEnd().calls("get_desktop_state").back().args.value("max_image_dimension"), 800);
}

TEST(DesktopDriverCall, ACancelledCallStopsWithoutAnAnswer) {
    DesktopDriverBench bench;
    ASSERT_EQ(bench.call("list_windows").value("status"), "succeeded");
    bench.farEnd().misbehave({.kind = test::FakeCuaMisbehaviour::Kind::neverAnswer, .tool = QStringLiteral("click")});
    auto token = std::make_shared<EffectCancellationToken>();
    std::optional<QJsonObject> result;
    auto running = [](DesktopComputerDriver& driver, std::shared_ptr<EffectCancellationToken> cancel,
                      std::optional<QJsonObject>& into) -> QCoro::Task<void> {
        auto calling = driver.call("click", QJsonObject{{"pid", 5}}, cancel, {});
        into = co_await calling;
    }(bench.driver(), token, result);
    ASSERT_TRUE(test::waitUntil([&] { return bench.farEnd().calls("click").size() == 1; }));
    token->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->value("failure_code"), "cancelled");
    EXPECT_EQ(result->value("error"), "Stopped.");
}

TEST(DesktopDriverCall, StoppingComputerControlEndsTheDaemonAndAStartInFlight) {
    DesktopDriverBench bench;
    ComputerUseDriver driver(bench.services());
    const QJsonObject listed =
        QCoro::waitFor(driver.callDriverTool({{"tool", "list_windows"}}, {}, ComputerControlEffectContext{}));
    ASSERT_EQ(listed.value("status"), "succeeded");
    ASSERT_EQ(bench.runtimeFolders().size(), 1);
    const pid_t served = bench.lastLaunched();
    driver.stop();
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_TRUE(test::waitUntil([&] { return ::kill(served, 0) != 0; }));

    bench.setModes(QStringLiteral("never-bind"));
    std::optional<QJsonObject> result;
    auto running = [](ComputerUseDriver& owner, std::optional<QJsonObject>& into) -> QCoro::Task<void> {
        auto calling = owner.callDriverTool({{"tool", "list_windows"}}, {}, ComputerControlEffectContext{});
        into = co_await calling;
    }(driver, result);
    ASSERT_TRUE(test::waitUntil([&] { return bench.launches() == 2 && bench.runtimeFolders().size() == 1; }));
    const pid_t starting = bench.lastLaunched();
    driver.stop();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->value("failure_code"), "computer_driver_unavailable");
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_TRUE(test::waitUntil([&] { return ::kill(starting, 0) != 0; })) << "a cancelled start stops its daemon";
}

}  // namespace
}  // namespace qm::desktopdrivercalltests
