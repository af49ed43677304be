// The real application writing a reminder into the desktop's task list: a typed request that
// the model, served by the local fake of the Live service, turns into a reminder call, which
// passes the gate and lands in Evolution Data Server, read back here with its own client
// libraries.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTimeZone>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateDataServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kPersonalRunKey[] = "AIzaPersonalRunTestKey00000000000000";

using PersonalDataRunTest = DesktopRunTest;

TEST_F(PersonalDataRunTest, ATypedReminderLandsInTheDesktopsTaskListAndTheAnswerSaysSo) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (const auto missing = PrivateDataServer::missing()) GTEST_FAIL() << missing->toStdString();
    // The keyring's private session bus is the data server's too: the desktop's own is never reached.
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2), dataServerSanitizerOptions());
    PrivateDataServer dataServer;
    ASSERT_TRUE(dataServer.start()) << dataServer.log().toStdString();

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kPersonalRunKey)));
    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    // The slow unwinder is for this process's own reads of the store; the application runs as usual.
    QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
    sanitizer.remove(u':' + dataServerSanitizerOptions());
    app.setEnvironmentVariable(QStringLiteral("ASAN_OPTIONS"), sanitizer);
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << app.log().toStdString();

    const QString request = QStringLiteral("remind me to water the plants at 6 pm");
    ASSERT_TRUE(typeRequest(request)) << "the keyboard button did not open the composer\n" << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s)) << app.log().toStdString();
    const FakeLiveServer::Connection& session = *server.connections().back();
    ASSERT_TRUE(reachedService(session, request.toUtf8().constData())) << app.log().toStdString();
    const QDateTime due(QDate::currentDate(), QTime(18, 0), QTimeZone::systemTimeZone());
    server.sendToolCall(QStringLiteral("r1"), QStringLiteral("organizer_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("reminder")},
                                    {QStringLiteral("title"), QStringLiteral("water the plants")},
                                    {QStringLiteral("due"), due.toString(QStringLiteral("yyyy-MM-ddTHH:mm"))}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("r1")).isEmpty(); }, 40s))
        << "the reminder call was never answered\n"
        << app.log().toStdString();
    const QJsonObject answer = session.toolResponses(QStringLiteral("r1")).front();
    EXPECT_EQ(answer.value(QStringLiteral("status")), QStringLiteral("succeeded"))
        << compact(answer).toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_EQ(answer.value(QStringLiteral("reminder")), QStringLiteral("water the plants"));
    EXPECT_EQ(answer.value(QStringLiteral("task_list")), QStringLiteral("Personal"));

    const auto tasks = PrivateDataServer::tasks();
    ASSERT_TRUE(tasks.has_value());
    ASSERT_EQ(tasks->size(), 1) << compact(answer).toStdString();
    EXPECT_EQ(tasks->front().summary, QStringLiteral("water the plants"));
    EXPECT_EQ(tasks->front().due, due.toUTC());
}

}  // namespace
}  // namespace qm::test
