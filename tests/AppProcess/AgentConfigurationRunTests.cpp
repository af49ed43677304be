// The real application changing a restored Codex card's reasoning effort at a typed
// request, end to end: the card comes back on its saved conversation (the fake agent
// stands in for Codex, found on the PATH), the request is typed into the pill's
// composer with synthesised X input, the model's configure call is served by the local
// fake of the Live service, and every start of the agent's program is recorded.
#include <gtest/gtest.h>

#include <csignal>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "Core/AppShell/Keychain.h"
#include "DesktopRun.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/PrivatePulseServer.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// Shaped like a real key so nothing treats it as absent; it is never valid anywhere.
constexpr char kConfigurationRunKey[] = "AIzaConfigurationRunTestKey0000000000";
constexpr char kEffortRequest[] = "switch codex to extra high effort";

using AgentConfigurationRunTest = DesktopRunTest;

// A Codex thread identifier made now: its first 48 bits are the time it was made, which
// is where Codex files its rollout.
QString codexThreadMadeNow() {
    const qint64 milliseconds = QDateTime::currentMSecsSinceEpoch();
    const QString time = QStringLiteral("%1").arg(milliseconds, 12, 16, QChar(u'0'));
    return time.left(8) + u'-' + time.mid(8, 4) + QStringLiteral("-7abc-8def-0123456789ab");
}

// The rollout of `thread`, begun in `folder`, where Codex keeps it under `home`.
void writeCodexRollout(const QString& home, const QString& thread, const QString& folder) {
    const QDate day = QDateTime::currentDateTime().date();
    const QString path = QStringLiteral("%1/.codex/sessions/%2/rollout-%3-%4.jsonl")
                             .arg(home, day.toString(QStringLiteral("yyyy/MM/dd")),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")), thread);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const auto line = [](const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    };
    file.write(line({{"type", "session_meta"}, {"payload", QJsonObject{{"id", thread}, {"cwd", folder}}}}));
    file.write(line({{"type", "event_msg"},
                     {"payload", QJsonObject{{"type", "user_message"}, {"message", "tidy the build scripts"}}}}));
}

// The value that follows `flag` in a start's arguments; empty when it is not there.
QString valueAfter(const QStringList& arguments, const QString& flag) {
    const qsizetype at = arguments.indexOf(flag);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

// Whether `flag` is followed by `value` somewhere in a start's arguments.
bool passes(const QStringList& arguments, const QString& flag, const QString& value) {
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments.at(i) == flag && arguments.at(i + 1) == value) return true;
    return false;
}

TEST_F(AgentConfigurationRunTest, ATypedEffortChangeRestartsCodexOnTheSameConversationOnce) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kConfigurationRunKey)));
    const AgentRecord codex{home.filePath(QStringLiteral("codex.record"))};
    const AgentLaunches starts{home.filePath(QStringLiteral("codex.launches"))};
    ASSERT_NO_FATAL_FAILURE(writeAgentProgram(home.programs(), QStringLiteral("codex"), codex.path, starts.path));

    // The card was saved on a conversation whose rollout Codex still has.
    const QString thread = codexThreadMadeNow();
    ASSERT_NO_FATAL_FAILURE(writeCodexRollout(home.path(), thread, home.project()));
    TerminalAgentLaunchConfiguration saved;
    saved.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
    saved.sessionSelector = thread;
    ASSERT_NO_FATAL_FAILURE(writeCanvas(home, {{QStringLiteral("Codex"), AgentKind::codex, saved}}));

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return codex.started(); }, 40s))
        << "the restored card did not start the agent found on the PATH\n"
        << app.log().toStdString();
    ASSERT_EQ(starts.launches().size(), 1);
    const QStringList first = starts.launches().front();
    EXPECT_EQ(valueAfter(first, QStringLiteral("resume")), thread) << first.join(u' ').toStdString();

    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << app.log().toStdString();
    ASSERT_TRUE(typeRequest(QString::fromLatin1(kEffortRequest))) << "the keyboard button did not open the composer\n"
                                                                  << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s))
        << "the typed request opened no session\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& session = *server.connections().back();
    ASSERT_TRUE(reachedService(session, kEffortRequest)) << "the typed request never reached the service\n"
                                                         << app.log().toStdString();

    const QJsonObject configure{{QStringLiteral("action"), QStringLiteral("configure")},
                                {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                {QStringLiteral("reasoning_effort"), QStringLiteral("extra high")}};
    server.sendToolCall(QStringLiteral("e1"), QStringLiteral("terminal_tool"), configure);
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("e1")).isEmpty(); }, 30s))
        << "no answer to the configure call\n"
        << app.log().toStdString();
    const QJsonObject changed = session.toolResponses(QStringLiteral("e1")).front();
    EXPECT_EQ(changed.value(QLatin1String("status")).toString().toStdString(), "succeeded")
        << compact(changed).toStdString();
    EXPECT_EQ(changed.value(QLatin1String("note")).toString().toStdString(),
              "Codex restarted with the new settings and resumed the same conversation.")
        << compact(changed).toStdString();
    EXPECT_EQ(changed.value(QLatin1String("reasoning_effort")).toString().toStdString(), "xhigh")
        << compact(changed).toStdString();
    EXPECT_TRUE(privateKeys(changed).isEmpty()) << compact(changed).toStdString();
    ASSERT_TRUE(waitUntil([&] { return starts.launches().size() == 2; }, 30s)) << "Codex was not restarted\n"
                                                                               << app.log().toStdString();
    const QStringList restarted = starts.launches().back();
    EXPECT_TRUE(passes(restarted, QStringLiteral("--config"), QStringLiteral("model_reasoning_effort=\"xhigh\"")))
        << restarted.join(u' ').toStdString();
    EXPECT_EQ(valueAfter(restarted, QStringLiteral("resume")), thread) << restarted.join(u' ').toStdString();

    // The same change asked again in the same request, under a new call, is answered from the
    // first: Codex is not restarted again.
    server.sendToolCall(QStringLiteral("e2"), QStringLiteral("terminal_tool"), configure);
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("e2")).isEmpty(); }, 30s))
        << "no answer to the second configure call\n"
        << app.log().toStdString();
    const QJsonObject again = session.toolResponses(QStringLiteral("e2")).front();
    EXPECT_EQ(again.value(QLatin1String("deduplicated")), QJsonValue(true)) << compact(again).toStdString();
    EXPECT_TRUE(again.value(QLatin1String("note")).toString().contains(QLatin1String("not done again")))
        << compact(again).toStdString();
    EXPECT_EQ(starts.launches().size(), 2);

    // The model's own idea of a wider permission is no part of the request: refused, and
    // the agent is not started again.
    server.sendToolCall(QStringLiteral("e3"), QStringLiteral("terminal_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("configure")},
                                    {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                    {QStringLiteral("permission_mode"), QStringLiteral("unrestricted")}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("e3")).isEmpty(); }, 30s))
        << "no answer to the unasked configure call\n"
        << app.log().toStdString();
    const QJsonObject unasked = session.toolResponses(QStringLiteral("e3")).front();
    EXPECT_EQ(unasked.value(QLatin1String("status")).toString().toStdString(), "denied")
        << compact(unasked).toStdString();
    EXPECT_NE(unasked.value(QLatin1String("effect_committed")), QJsonValue(true)) << compact(unasked).toStdString();

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    EXPECT_EQ(session.toolResponses(QStringLiteral("e1")).size(), 1);
    EXPECT_EQ(session.toolResponses(QStringLiteral("e2")).size(), 1);
    EXPECT_EQ(session.toolResponses(QStringLiteral("e3")).size(), 1);
    EXPECT_EQ(starts.launches().size(), 2) << "Codex was started again";
    EXPECT_FALSE(app.log().contains(QLatin1String(kConfigurationRunKey))) << "the key reached the log";
}

}  // namespace
}  // namespace qm::test
