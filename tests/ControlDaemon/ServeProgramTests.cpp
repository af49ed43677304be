#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "ControlDaemon/DaemonDispatcher.h"
#include "ControlDaemon/DaemonServer.h"
#include "ControlDaemon/DaemonTools.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"
#include "Foundation/Runtime/ManualClock.h"
#include "ServeTestSupport.h"
#include "Support/TestSupport.h"

namespace qm::ControlDaemon {
namespace {

using namespace std::chrono_literals;
using qm::test::waitUntil;
using test::callJson;
using test::exchangeJson;

constexpr uid_t kNobody = 65534;

// The real daemon in a private runtime folder, started as the application starts a
// bounded one, for "org.gnome.Calculator".
class ServeProgramTests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_folder = m_root.filePath("quillmere-cua-0-test");
        ASSERT_TRUE(QDir().mkdir(m_folder));
        ::chmod(QFile::encodeName(m_folder).constData(), 0700);
        m_socket = m_folder + "/driver.sock";
        m_pidFile = m_folder + "/driver.pid";
        m_policyFile = m_folder + "/session.yaml";
        m_daemon.setProgram(QStringLiteral(QM_CONTROL_DAEMON_BINARY));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // The calls read the X11 desktop layer, whatever session runs the tests.
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("XDG_SESSION_TYPE");
        m_daemon.setProcessEnvironment(environment);
    }

    void TearDown() override {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    // The background manifest of the application, with a short idle time for the test.
    void writePolicy(mode_t mode = 0600, const QString& idle = QStringLiteral("20m")) {
        QString text =
            CuaSessionManifest::text({"org.gnome.Calculator"}, m_folder, m_root.path(), CuaSessionManifest::background);
        text.replace("idle_timeout: 20m", "idle_timeout: " + idle);
        QFile file(m_policyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        ::chmod(QFile::encodeName(m_policyFile).constData(), mode);
    }

    QStringList boundedArguments() const {
        return {"serve",
                "--embedded",
                "--socket",
                m_socket,
                "--pid-file",
                m_pidFile,
                "--host-bundle-id",
                "com.quillmere.app",
                "--no-permissions-gate",
                "--glide-ms",
                "50",
                "--dwell-ms",
                "0",
                "--permission-mode",
                "bounded",
                "--session-policy",
                m_policyFile,
                "--approve-session-policy"};
    }

    void startReady(const QStringList& arguments) {
        m_daemon.setArguments(arguments);
        m_daemon.start();
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(
            [&] {
                return m_daemon.state() == QProcess::NotRunning ||
                       exchangeJson(m_socket, {{"method", "metadata"}})["ok"].toBool();
            },
            10s));
        ASSERT_EQ(m_daemon.state(), QProcess::Running) << m_daemon.readAllStandardError().toStdString();
    }

    // A start the daemon refuses: its exit status and its one line on stderr.
    std::pair<int, QString> refusedStart(const QStringList& arguments) {
        m_daemon.setArguments(arguments);
        m_daemon.start();
        EXPECT_TRUE(m_daemon.waitForFinished(10000));
        return {m_daemon.exitCode(), QString::fromUtf8(m_daemon.readAllStandardError()).trimmed()};
    }

    QTemporaryDir m_root;
    QString m_folder;
    QString m_socket;
    QString m_pidFile;
    QString m_policyFile;
    QProcess m_daemon;
};

TEST_F(ServeProgramTests, ABoundedDaemonServesOnlyWhatItWasLentUntilItIdlesOut) {
    // What it lends, with an idle time no busy machine reaches between these calls.
    writePolicy(0600);
    startReady(boundedArguments());
    QFile pid(m_pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    EXPECT_EQ(pid.readAll().trimmed().toLongLong(), m_daemon.processId());
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(m_socket).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const QJsonObject kill = callJson(m_socket, "kill_app", {{"pid", qint64(m_daemon.processId())}});
    ASSERT_TRUE(kill["ok"].toBool());
    EXPECT_TRUE(kill["result"]["isError"].toBool());
    EXPECT_EQ(kill["result"]["structuredContent"]["status"].toString(), "refused");
    EXPECT_EQ(kill["result"]["structuredContent"]["refusal"]["code"].toString(), "tool_not_allowed");
    // A window of a process that is no calculator (this test's own) is not the session's.
    const QJsonObject window = callJson(m_socket, "get_window_state", {{"pid", qint64(::getpid())}, {"window_id", 1}});
    EXPECT_EQ(window["result"]["structuredContent"]["refusal"]["code"].toString(), "app_not_allowed");
    const QJsonObject listing = callJson(m_socket, "list_windows", {});
    EXPECT_EQ(listing["result"]["structuredContent"]["refusal"]["message"].toString(),
              "Desktop-wide listing is not available: pass an app's pid.");

    // SIGTERM ends it cleanly; the limit is a hang guard.
    ::kill(pid_t(m_daemon.processId()), SIGTERM);
    ASSERT_TRUE(m_daemon.waitForFinished(30000));
    EXPECT_EQ(m_daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_daemon.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(m_socket));
    EXPECT_FALSE(QFile::exists(m_pidFile));
    EXPECT_FALSE(m_daemon.readAllStandardError().contains("cua-driver"));

    // The same session with a short idle time: once that much has passed since its start
    // with no call (the daemon's monotonic clock counts from before it answered), the
    // next call finds it over, and so does every call after.
    writePolicy(0600, "1s");
    startReady(boundedArguments());
    QThread::msleep(1100);
    const QJsonObject expired = callJson(m_socket, "get_window_state", {{"pid", 1}});
    EXPECT_FALSE(expired["ok"].toBool());
    EXPECT_EQ(expired["error"].toString(), "capability manifest expired");
    EXPECT_EQ(callJson(m_socket, "list_windows", {})["error"].toString(), "capability manifest expired");
    EXPECT_TRUE(exchangeJson(m_socket, {{"method", "metadata"}})["ok"].toBool());

    ::kill(pid_t(m_daemon.processId()), SIGTERM);
    ASSERT_TRUE(m_daemon.waitForFinished(30000));
    EXPECT_EQ(m_daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFile::exists(m_socket));
    EXPECT_FALSE(QFile::exists(m_pidFile));
}

TEST_F(ServeProgramTests, TheDesktopDaemonRefusesBackgroundDeliverySoTheAppRepeatsItInFront) {
    startReady({"serve", "--embedded", "--socket", m_socket, "--pid-file", m_pidFile, "--host-bundle-id",
                "com.quillmere.app", "--no-permissions-gate", "--glide-ms", "50", "--dwell-ms", "0", "--cursor-theme",
                "com.quillmere.cursor.aurora", "--permission-mode", "unrestricted", "--dangerously-bypass-approvals"});
    const QJsonObject ready = exchangeJson(m_socket, {{"method", "metadata"}});
    EXPECT_EQ(ready["result"]["permission_mode"].toString(), "unrestricted");
    EXPECT_EQ(ready["result"]["tools"].toArray().size(), DaemonTools::availableTools().size());
    const QJsonObject background = callJson(m_socket, "click", {{"pid", 1}, {"delivery_mode", "background"}});
    EXPECT_TRUE(background["result"]["isError"].toBool());
    EXPECT_EQ(background["result"]["structuredContent"]["refusal"]["code"].toString(), "background_unavailable");

    ::kill(pid_t(m_daemon.processId()), SIGINT);
    ASSERT_TRUE(m_daemon.waitForFinished(3000));
    EXPECT_FALSE(QFile::exists(m_socket));
}

TEST_F(ServeProgramTests, AnotherUsersConnectionGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    writePolicy();
    startReady(boundedArguments());
    // Let the other user reach the socket at all: the peer check is what must stop it.
    ::chmod(QFile::encodeName(m_root.path()).constData(), 0711);
    ::chmod(QFile::encodeName(m_folder).constData(), 0711);
    ::chmod(QFile::encodeName(m_socket).constData(), 0666);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, QFile::encodeName(m_socket).constData());
    const char request[] = "{\"method\":\"metadata\"}\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(101);
        // The daemon may have closed already: a broken pipe must not end the child.
        (void)!::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
        char answer[256];
        const ssize_t got = ::read(fd, answer, sizeof(answer));
        // Closed unanswered: the end of the stream, or a reset for the unread request.
        ::_exit(got > 0 ? 102 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "100: no setuid, 101: no connection, 102: answered";
    EXPECT_TRUE(exchangeJson(m_socket, {{"method", "metadata"}})["ok"].toBool());
    ::chmod(QFile::encodeName(m_root.path()).constData(), 0700);
}

TEST_F(ServeProgramTests, AnUnsafeOrMalformedStartEndsBeforeListening) {
    writePolicy(0644);
    const auto shared = refusedStart(boundedArguments());
    EXPECT_EQ(shared.first, 1);
    EXPECT_EQ(shared.second, "local control service: the session policy must have mode 0600");

    writePolicy();
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    const auto open = refusedStart(boundedArguments());
    EXPECT_EQ(open.first, 1);
    EXPECT_TRUE(open.second.contains("must be a directory of this user with mode 0700")) << open.second.toStdString();
    ::chmod(QFile::encodeName(m_folder).constData(), 0700);

    QStringList withoutPolicy = boundedArguments();
    withoutPolicy.remove(withoutPolicy.indexOf("--session-policy"), 2);
    const auto malformed = refusedStart(withoutPolicy);
    EXPECT_EQ(malformed.first, 2);
    EXPECT_EQ(malformed.second, "local control service: --permission-mode bounded needs --session-policy");
    EXPECT_FALSE(QFile::exists(m_socket));
    EXPECT_FALSE(QFile::exists(m_pidFile));
}

// What an MCP client of a coding agent sees through `cua-driver mcp` on that socket.
class ScriptedMcpClient {
public:
    explicit ScriptedMcpClient(const QString& socket) {
        m_bridge.setProgram(QStringLiteral(QM_CONTROL_DAEMON_BINARY));
        m_bridge.setArguments({"mcp", "--embedded", "--socket", socket, "--host-bundle-id", "com.quillmere.app"});
        m_bridge.start();
        EXPECT_TRUE(m_bridge.waitForStarted(5000));
    }
    ~ScriptedMcpClient() {
        if (m_bridge.state() != QProcess::NotRunning) m_bridge.kill(), m_bridge.waitForFinished(5000);
    }

    // Sends the message; for a request, waits for its answer line.
    const QJsonObject send(const QJsonObject& message) {
        m_bridge.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        if (!message.contains("id")) return {};
        EXPECT_TRUE(waitUntil([&] { return m_bridge.canReadLine(); }, 10s));
        return QJsonDocument::fromJson(m_bridge.readLine()).object();
    }
    const QJsonObject request(int id, const QString& method, const QJsonObject& params = {}) {
        return send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    }
    QProcess& process() { return m_bridge; }

private:
    QProcess m_bridge;
};

TEST_F(ServeProgramTests, AScriptedMcpClientThroughTheBridgeSeesTheAllowedToolsOnly) {
    writePolicy();
    startReady(boundedArguments());
    ScriptedMcpClient client(m_socket);
    const QJsonObject initialized = client.request(1, "initialize", {{"protocolVersion", "2025-03-26"}});
    EXPECT_EQ(initialized["result"]["protocolVersion"].toString(), "2025-03-26");
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"].toString(), "quillmere_computer");
    EXPECT_TRUE(initialized["result"]["capabilities"]["tools"].isObject());
    client.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    const QStringList allowed{"check_permissions", "list_windows", "get_window_state", "click",
                              "type_text",         "press_key",    "scroll",           "right_click",
                              "double_click",      "drag",         "invoke_menu",      "set_value"};
    QStringList expected;
    for (const QString& tool : DaemonTools::availableTools()) {
        if (allowed.contains(tool)) expected.append(tool);
    }
    QStringList listed;
    for (const QJsonValue& tool : client.request(2, "tools/list")["result"]["tools"].toArray()) {
        listed.append(tool["name"].toString());
        EXPECT_EQ(tool["inputSchema"]["type"].toString(), "object");
        EXPECT_FALSE(tool["description"].toString().isEmpty());
    }
    EXPECT_EQ(listed, expected);

    const QJsonObject refused =
        client.request(3, "tools/call", {{"name", "kill_app"}, {"arguments", QJsonObject{{"pid", 1}}}});
    EXPECT_TRUE(refused["result"]["isError"].toBool());
    EXPECT_EQ(refused["result"]["structuredContent"]["refusal"]["code"].toString(), "tool_not_allowed");
    EXPECT_EQ(refused["result"]["content"][0]["text"].toString(), "kill_app is not allowed in this session.");

    EXPECT_EQ(client.request(4, "resources/list")["error"]["code"].toInt(), -32601);
    EXPECT_TRUE(client.request(5, "ping")["result"].isObject());
    client.process().write("{not json\n");
    EXPECT_TRUE(waitUntil([&] { return client.process().canReadLine(); }, 10s));
    EXPECT_EQ(QJsonDocument::fromJson(client.process().readLine())["error"]["code"].toInt(), -32700);

    client.process().closeWriteChannel();
    ASSERT_TRUE(client.process().waitForFinished(5000));
    EXPECT_EQ(client.process().exitCode(), 0);
}

// The same bridge before a session whose system can do more than its policy lends.
TEST_F(ServeProgramTests, TheBridgeOffersNoToolThePolicyDoesNotAllow) {
    auto policy = SessionPolicy::parse(
        "version: 2\nmode: bounded\nallow:\n  tools: [get_window_state, click, "
        "type_text]\nresources:\n  apps:\n    - bundle_id: org.gnome.Calculator\n");
    ASSERT_TRUE(policy) << policy.error().toStdString();
    QStringList ran;
    DaemonDispatcher::Tools tools{
        [](const QString&, const QJsonObject&) {
            CallTarget target;
            target.pid = 4100;
            target.applicationId = "org.gnome.Calculator";
            return target;
        },
        [&ran](const QString& tool, const QJsonObject&) {
            ran.append(tool);
            return QJsonObject{{"isError", false}, {"structuredContent", QJsonObject{{"pressed", true}}}};
        },
        {"list_windows", "get_window_state", "click", "kill_app", "list_apps"}};
    ManualClock clock;
    DaemonDispatcher dispatcher(tools, {std::move(*policy)}, clock);
    DaemonServer server({m_socket, m_pidFile, [&](const QByteArray& line) { return dispatcher.answer(line); }});
    ASSERT_TRUE(server.listen());

    ScriptedMcpClient client(m_socket);
    (void)client.request(1, "initialize", {{"protocolVersion", "2025-06-18"}});
    QStringList listed;
    for (const QJsonValue& tool : client.request(2, "tools/list")["result"]["tools"].toArray())
        listed.append(tool["name"].toString());
    EXPECT_EQ(listed, QStringList({"get_window_state", "click"}));

    const QJsonObject clicked =
        client.request(3, "tools/call", {{"name", "click"}, {"arguments", QJsonObject{{"pid", 4100}}}});
    EXPECT_FALSE(clicked["result"]["isError"].toBool());
    EXPECT_TRUE(clicked["result"]["structuredContent"]["pressed"].toBool());
    // A structured result reaches the agent as text too.
    EXPECT_EQ(clicked["result"]["content"][0]["text"].toString(), "{\"pressed\":true}");
    const QJsonObject listing = client.request(4, "tools/call", {{"name", "list_apps"}});
    EXPECT_EQ(listing["result"]["structuredContent"]["refusal"]["code"].toString(), "tool_not_allowed");
    EXPECT_EQ(ran, QStringList{"click"});
}

}  // namespace
}  // namespace qm::ControlDaemon
