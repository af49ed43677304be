// The real application running a short shell command end to end: a typed request that
// the model, served by the local fake of the Live service, turns into a shell call, which
// passes the gate, runs in the login shell and is answered once with its output.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kShellRunKey[] = "AIzaShellRunTestKey000000000000000000";

using ShellRunTest = DesktopRunTest;

TEST_F(ShellRunTest, ATypedShellRequestRunsOnceAndAnswersWithItsOutput) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kShellRunKey)));

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << app.log().toStdString();

    const QString request = QStringLiteral("run echo hello in the shell");
    ASSERT_TRUE(typeRequest(request)) << "the keyboard button did not open the composer\n" << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s))
        << "the typed request opened no session\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& session = *server.connections().back();
    ASSERT_TRUE(reachedService(session, request.toUtf8().constData())) << app.log().toStdString();
    server.sendToolCall(QStringLiteral("s1"), QStringLiteral("shell_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("run")},
                                    {QStringLiteral("command"), QStringLiteral("echo hello")}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("s1")).isEmpty(); }, 40s))
        << "the shell call was never answered\n"
        << app.log().toStdString();
    // A late second answer would have come by the call's settling.
    ASSERT_TRUE(waitForSettled(app, session, QStringLiteral("s1"))) << app.log().toStdString();
    const QList<QJsonObject> answers = session.toolResponses(QStringLiteral("s1"));
    ASSERT_EQ(answers.size(), 1) << app.log().toStdString();
    EXPECT_EQ(answers.front().value(QStringLiteral("status")), QStringLiteral("succeeded"))
        << compact(answers.front()).toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_EQ(answers.front().value(QStringLiteral("output")), QStringLiteral("hello"))
        << compact(answers.front()).toStdString();
}

}  // namespace
}  // namespace qm::test
