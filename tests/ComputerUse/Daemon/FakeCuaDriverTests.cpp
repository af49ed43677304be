#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "ComputerUse/Daemon/RawCuaClient.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedDesktopScene.h"
#include "Support/FakeCuaDaemon.h"
#include "Support/TestSupport.h"

namespace qm::fakecuadrivertests {
namespace {

using test::rawCuaCall;
using test::rawCuaEnvelope;

const QString kDriverProgram = QStringLiteral(QM_TEST_PROGRAMS_DIR "/cua-driver");

SimulatedApplication editorApplication() {
    SimulatedElement draft{.role = "AXWindow", .title = "Draft", .frame = QRect(0, 0, 640, 480)};
    draft.children.push_back({.role = "AXButton", .title = "Save", .frame = QRect(10, 10, 80, 24)});
    return {.id = "org.example.Editor",
            .name = "Editor",
            .running = true,
            .windows = {{.title = "Draft", .frame = QRect(0, 0, 640, 480), .content = draft}}};
}

// The daemon program started the way the application starts it, in a runtime folder of its own.
class FakeCuaDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        QFile policy(m_folder.filePath("session.yaml"));
        ASSERT_TRUE(policy.open(QIODevice::WriteOnly));
        policy.write("version: 2\nmode: bounded\n");
    }
    void TearDown() override {
        if (m_driver.state() != QProcess::NotRunning) {
            m_driver.kill();
            m_driver.waitForFinished();
        }
    }

    QString socketPath() const { return m_folder.filePath("driver.sock"); }
    QString pidFile() const { return m_folder.filePath("driver.pid"); }
    QStringList serveArguments() const {
        return {"serve",
                "--embedded",
                "--socket",
                socketPath(),
                "--pid-file",
                pidFile(),
                "--host-bundle-id",
                "com.quillmere.app.debug",
                "--no-permissions-gate",
                "--glide-ms",
                "50",
                "--dwell-ms",
                "0",
                "--permission-mode",
                "bounded",
                "--session-policy",
                m_folder.filePath("session.yaml"),
                "--approve-session-policy"};
    }
    void start(const QStringList& arguments, const QHash<QString, QString>& variables = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = variables.begin(); it != variables.end(); ++it) environment.insert(it.key(), it.value());
        m_driver.setProcessEnvironment(environment);
        m_driver.start(kDriverProgram, arguments);
        ASSERT_TRUE(m_driver.waitForStarted()) << m_driver.errorString().toStdString();
    }
    // Started with the serve line and ready to answer.
    void startServing(const QHash<QString, QString>& variables = {}) {
        start(serveArguments(), variables);
        ASSERT_TRUE(test::waitUntil([&] {
            return rawCuaEnvelope(socketPath(), {{"method", "metadata"}})["ok"] == true;
        })) << m_driver.readAllStandardError().toStdString();
    }
    bool finishes() { return m_driver.waitForFinished(5000); }

    QTemporaryDir m_folder;
    QProcess m_driver;
};

QString procText(qint64 pid, const char* entry) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(entry));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

TEST_F(FakeCuaDriverTest, ServesAsTheDaemonAndEndsOnTerminate) {
    const QString scene = m_folder.filePath("scene.json");
    ASSERT_TRUE(SimulatedDesktopScene::save(scene, {editorApplication()}).has_value());
    const QString log = m_folder.filePath("requests.jsonl");
    startServing({{"QM_FAKE_CUA_SCENE", scene}, {"QM_FAKE_CUA_LOG", log}});

    const qint64 pid = m_driver.processId();
    QFile recorded(pidFile());
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(), QByteArray::number(pid) + '\n');
    EXPECT_EQ(procText(pid, "comm"), "cua-driver");
    EXPECT_TRUE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith("/cua-driver"));

    // The scene's first running application has the first process id in every desktop.
    SimulatedDesktop same(m_folder.path());
    same.install(editorApplication());
    const QJsonObject windows = rawCuaCall(socketPath(), "list_windows", {{"pid", same.pidOf("org.example.Editor")}});
    const QJsonArray listed = windows["result"]["structuredContent"]["windows"].toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0]["title"], "Draft");
    EXPECT_EQ(listed[0]["window_id"].toInteger(), qint64(same.windows().value().at(0).id));
    const QJsonObject args{{"pid", same.pidOf("org.example.Editor")},
                           {"window_id", listed[0]["window_id"]},
                           {"max_elements", 700},
                           {"max_depth", 24},
                           {"timeout_ms", 3000}};
    const QJsonObject state = rawCuaCall(socketPath(), "get_window_state", args);
    EXPECT_EQ(state["result"]["structuredContent"]["elements"][1]["label"], "Save");

    QFile lines(log);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QList<QByteArray> entries = lines.readAll().split('\n');
    ASSERT_GE(entries.size(), 3);
    const QJsonObject last = QJsonDocument::fromJson(entries[entries.size() - 2]).object();
    EXPECT_EQ(last["method"], "call");
    EXPECT_EQ(last["name"], "get_window_state");
    EXPECT_EQ(last["args"].toObject(), args);

    QJsonObject withShot = args;
    withShot.insert("include_screenshot", true);
    withShot.insert("screenshot_out_file", m_folder.filePath("shot.png"));
    const QJsonObject shot = rawCuaCall(socketPath(), "get_window_state", withShot);
    EXPECT_EQ(shot["result"]["isError"], false);
    EXPECT_EQ(QImage(m_folder.filePath("shot.png"), "PNG").size(), QSize(640, 480));

    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(finishes());
    EXPECT_EQ(m_driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_driver.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

TEST_F(FakeCuaDriverTest, AnyOtherCommandLineIsRefused) {
    const QStringList full = serveArguments();
    QStringList unknown = full;
    unknown.insert(1, "--verbose");
    QStringList missing = full;
    missing.removeAll("--embedded");
    QStringList twice = full;
    twice.append("--embedded");
    QStringList permissive = full;
    permissive[permissive.indexOf("bounded")] = "full";
    QStringList noValue = full;
    noValue.removeAt(noValue.indexOf("--socket") + 1);
    const QStringList cases[] = {
        {}, {"cursor-theme", "install", "x.cua-theme"}, unknown, missing, twice, permissive, noValue};
    for (const QStringList& arguments : cases) {
        start(arguments);
        ASSERT_TRUE(finishes());
        EXPECT_EQ(m_driver.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(m_driver.readAllStandardError().startsWith("cua-driver: ")) << arguments.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(pidFile()));
    }
}

TEST_F(FakeCuaDriverTest, BoomExitsBeforeBinding) {
    start(serveArguments(), {{"QM_FAKE_CUA_MODE", "boom"}});
    ASSERT_TRUE(finishes());
    EXPECT_EQ(m_driver.exitCode(), 1);
    EXPECT_EQ(m_driver.readAllStandardError(), "cua-driver: boom\n");
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

TEST_F(FakeCuaDriverTest, ScriptedModesShapeItsAnswers) {
    startServing({{"QM_FAKE_CUA_MODE", "expired-manifest,ignore-sigterm"}});
    const QJsonObject expired = rawCuaCall(socketPath(), "list_windows", {});
    EXPECT_EQ(expired["ok"], false);
    EXPECT_TRUE(expired["error"].toString().contains("capability manifest expired"));
    // An ignored terminate is gone once sent: the daemon still answers after it.
    ::kill(pid_t(m_driver.processId()), SIGTERM);
    EXPECT_EQ(rawCuaEnvelope(socketPath(), {{"method", "metadata"}})["ok"], true);
    EXPECT_EQ(m_driver.state(), QProcess::Running);
}

TEST_F(FakeCuaDriverTest, NeverBindingLeavesOnlyThePidFile) {
    start(serveArguments(), {{"QM_FAKE_CUA_MODE", "never-bind"}});
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(pidFile()).size() > 0; }));
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    ::kill(pid_t(m_driver.processId()), SIGTERM);
    ASSERT_TRUE(finishes());
    EXPECT_TRUE(m_driver.readAllStandardError().isEmpty());
}

TEST_F(FakeCuaDriverTest, ARelayReachesTheTestsOwnDaemon) {
    auto desktop = std::make_shared<SimulatedDesktop>(m_folder.path());
    desktop->install(editorApplication());
    const QString inProcess = m_folder.filePath("world.sock");
    test::FakeCuaDaemon world({.socketPath = inProcess, .desktop = desktop});
    ASSERT_TRUE(world.isListening());
    startServing({{"QM_FAKE_CUA_RELAY", inProcess}});

    const QJsonObject windows =
        rawCuaCall(socketPath(), "list_windows", {{"pid", desktop->pidOf("org.example.Editor")}});
    EXPECT_EQ(windows["result"]["structuredContent"]["windows"].toArray().size(), 1);
    EXPECT_EQ(world.calls("list_windows").size(), 1u);
    EXPECT_FALSE(world.requests().empty());
}

}  // namespace
}  // namespace qm::fakecuadrivertests
