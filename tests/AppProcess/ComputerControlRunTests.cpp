// The real application listing another application's controls through its private control
// daemon, end to end: the model, served by the local fake of the Live service, asks for the
// controls of "Editor" on the harness's scripted desktop. The application starts the test's
// fake daemon as its own child, on a socket in a private runtime folder, reads the window
// through it and numbers the controls; once the application quits, neither the daemon nor its
// folder is left.
#include <gtest/gtest.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "PlatformFakes/SimulatedDesktopScene.h"
#include "Support/FakeCuaWorld.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kComputerControlRunKey[] = "AIzaComputerControlRunKey000000000000";

// The daemon pids recorded in the runtime folders under `root`.
QList<qint64> daemonFolders(const QString& root) {
    QList<qint64> pids;
    for (const QString& name : QDir(root).entryList({QStringLiteral("quillmere-cua-*")}, QDir::Dirs)) {
        QFile pidFile(root + u'/' + name + QStringLiteral("/driver.pid"));
        pids.append(pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0);
    }
    return pids;
}

// Whether `pid` still runs (a zombie no longer does).
bool processRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

class ComputerControlRunTest : public RealDesktopRunTest {};

TEST_F(ComputerControlRunTest, AListingOfANamedAppGoesThroughItsOwnDaemonAndNothingIsLeftAfterQuitting) {
    if (const auto missing = missingDesktopTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));

    ASSERT_TRUE(m_home.isValid());
    const QString scene = m_home.filePath(QStringLiteral("scene.json"));
    ASSERT_TRUE(SimulatedDesktopScene::save(scene, {editorWithButtons(250)}).has_value());
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString requests = m_home.filePath(QStringLiteral("daemon-requests"));
    m_environment = {
        {QStringLiteral("XDG_RUNTIME_DIR"), runtime},
        {QStringLiteral("QUILLMERE_HARNESS_SCENE"), scene},
        {QStringLiteral("QUILLMERE_CUA_DRIVER_PATH"), QStringLiteral(QM_TEST_PROGRAMS_DIR "/cua-driver")},
        {QStringLiteral("QM_FAKE_CUA_SCENE"), scene},
        {QStringLiteral("QM_FAKE_CUA_LOG"), requests},
    };
    ASSERT_NO_FATAL_FAILURE(startWithRequest(QStringLiteral("list the buttons of editor"),
                                             QString::fromLatin1(kComputerControlRunKey), false));

    // An application that is not running is named as such; asked first, because a listing of a
    // running one starts the request's computer-use task, which keeps later listings on its app.
    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l2"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("Mail")}}));
    const std::optional<QJsonObject> missing = onlyAnswer(QStringLiteral("l2"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->value(QStringLiteral("error")).toString().toStdString(),
              "No running app matched Mail. Resolve and open that app, then continue with list_controls in this same "
              "request.")
        << compact(*missing).toStdString();

    ASSERT_NO_FATAL_FAILURE(call(QStringLiteral("l1"), QStringLiteral("app_tool"),
                                 QJsonObject{{QStringLiteral("action"), QStringLiteral("list_controls")},
                                             {QStringLiteral("name"), QStringLiteral("Editor")}}));
    const std::optional<QJsonObject> listed = onlyAnswer(QStringLiteral("l1"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->value(QStringLiteral("status")).toString().toStdString(), "succeeded")
        << compact(*listed).toStdString() << "\n"
        << m_app->log().toStdString();
    const QJsonArray elements = listed->value(QStringLiteral("elements")).toArray();
    ASSERT_EQ(elements.size(), 100) << compact(*listed).toStdString();
    EXPECT_EQ(elements.first().toString().toStdString(), "1. [button] B1");
    EXPECT_EQ(elements.last().toString().toStdString(), "100. [button] B100");
    EXPECT_EQ(listed->value(QStringLiteral("matching_control_count")).toInt(), 250);
    EXPECT_EQ(listed->value(QStringLiteral("next_control_offset")).toInt(), 100);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(listed->value(QStringLiteral("snapshot_token")).toString())
                    .hasMatch())
        << compact(*listed).toStdString();

    saveScreenshotIfAsked(screenshot(), QStringLiteral("computer-control-listing"));

    // What the daemon was asked for the window.
    QFile log(requests);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    std::optional<QJsonObject> windowState;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        if (request.value(QStringLiteral("name")).toString() == u"get_window_state")
            windowState = request.value(QStringLiteral("args")).toObject();
    }
    ASSERT_TRUE(windowState);
    EXPECT_EQ(windowState->value(QStringLiteral("max_elements")).toInt(), 700);
    EXPECT_EQ(windowState->value(QStringLiteral("max_depth")).toInt(), 24);
    EXPECT_EQ(windowState->value(QStringLiteral("timeout_ms")).toInt(), 3000);

    for (const QString& id : {QStringLiteral("l1"), QStringLiteral("l2")})
        for (const QJsonObject& response : m_session->toolResponses(id))
            EXPECT_FALSE(compact(response).contains(QStringLiteral("cua"), Qt::CaseInsensitive))
                << compact(response).toStdString();

    const QList<qint64> daemons = daemonFolders(runtime);
    ASSERT_EQ(daemons.size(), 1) << m_app->log().toStdString();
    ASSERT_GT(daemons.front(), 0);
    EXPECT_TRUE(processRuns(daemons.front()));
    m_app->signal(SIGTERM);
    ASSERT_TRUE(m_app->waitForExit(60s)) << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !processRuns(daemons.front()); }, 10s)) << "the daemon outlived the application";
    EXPECT_TRUE(daemonFolders(runtime).isEmpty()) << "a runtime folder outlived the application";
}

}  // namespace
}  // namespace qm::test
