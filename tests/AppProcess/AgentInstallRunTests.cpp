// The real application installing a missing coding agent at the user's typed yes, end
// to end: "open grok" finds no Grok program and answers with a one-use install offer;
// the user's next request, "yes, install it", lets the model's install call through with
// that offer's token alone. The reviewed npm install runs a fake npm found on the PATH,
// which fetches a pinned tarball from a local registry and leaves a Grok program behind;
// the application proves it by finding it again and probing its version, and only then
// opens its card.
#include <gtest/gtest.h>

#include <csignal>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/FakeLiveServer.h"
#include "Support/FakeNpmRegistry.h"
#include "Support/FakePackageManagers.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// Shaped like a real key so nothing treats it as absent; it is never valid anywhere.
constexpr char kInstallRunKey[] = "AIzaInstallRunTestKey00000000000000000";
constexpr char kOpenRequest[] = "open grok";
constexpr char kApproval[] = "yes install it";

using AgentInstallRunTest = DesktopRunTest;

TEST_F(AgentInstallRunTest, AYesToTheOfferInstallsGrokAndOpensItsCard) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kInstallRunKey)));
    ASSERT_NO_FATAL_FAILURE(writeCanvas(home, {}));

    // What npm leaves behind: it answers its version and otherwise runs the fake agent.
    const AgentRecord grok{home.filePath(QStringLiteral("grok.record"))};
    const QString grokProgram = home.filePath(QStringLiteral("grok-program"));
    FakePackageManagers::writeExecutable(
        grokProgram, QStringLiteral("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'grok 1.0.41'; exit 0; fi\n"
                                    "exec '%1' --style grok --record '%2' --title ''\n")
                         .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), grok.path)
                         .toUtf8());

    // The registry serves a tarball of the test's own; the run holds it to that tarball's identity.
    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeNpmRegistry registry(identity);
    const NpmPackageIdentity pinned =
        *TerminalAgentInstallPolicy::recipes(QStringLiteral("grok")).front().npmPackageIdentity;
    const QByteArray tarball = "the reviewed tarball of Grok Build";
    const QString address = *TerminalAgentInstallPolicy::npmTarballURL(pinned, registry.registry());
    registry.files.insert(address.mid(registry.registry().size() - 1).toUtf8(), tarball);
    const QString integrity =
        QStringLiteral("sha512-") + QCryptographicHash::hash(tarball, QCryptographicHash::Sha512).toBase64();
    // npm and node on the application's PATH; every npm run is recorded.
    FakePackageManagers fakes;
    fakes.place(QStringLiteral("npm"),
                {QStringLiteral("integrity ") + integrity, QStringLiteral("install-copy bin/grok ") + grokProgram},
                home.programs());
    fakes.place(QStringLiteral("node"), {QStringLiteral("version v22.11.0")}, home.programs());
    const QString npmRecord = fakes.recordPath(QStringLiteral("npm"));

    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_NPM_REGISTRY"), registry.registry());
    app.setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_NPM_INTEGRITY"), integrity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();

    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << app.log().toStdString();
    ASSERT_TRUE(typeRequest(QString::fromLatin1(kOpenRequest))) << "the keyboard button did not open the composer\n"
                                                                << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s))
        << "the typed request opened no session\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& session = *server.connections().back();
    ASSERT_TRUE(reachedService(session, kOpenRequest)) << "the typed request never reached the service\n"
                                                       << app.log().toStdString();

    server.sendToolCall(QStringLiteral("g1"), QStringLiteral("terminal_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("create")},
                                    {QStringLiteral("agent"), QStringLiteral("grok")}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("g1")).isEmpty(); }, 30s))
        << "no answer to the create call\n"
        << app.log().toStdString();
    const QJsonObject offered = session.toolResponses(QStringLiteral("g1")).front();
    EXPECT_EQ(offered.value(QLatin1String("error")).toString().toStdString(),
              "Grok Build is not installed or `grok` is not available in the login-shell PATH.")
        << compact(offered).toStdString();
    const QJsonObject offer = offered.value(QLatin1String("install_offer")).toObject();
    ASSERT_EQ(offer.value(QLatin1String("automatic_install_available")), QJsonValue(true))
        << compact(offered).toStdString();
    const QString token = offer.value(QLatin1String("offer_token")).toString();
    ASSERT_FALSE(token.isEmpty()) << compact(offered).toStdString();
    EXPECT_EQ(offer.value(QLatin1String("provider")).toString().toStdString(), "npm");
    EXPECT_FALSE(QFile::exists(npmRecord)) << "npm ran before the user said yes";

    // The model asks and ends its turn, so that the composer takes the user's answer.
    const qsizetype turns = completedTurns(app);
    server.send(QJsonObject{{QStringLiteral("serverContent"),
                             QJsonObject{{QStringLiteral("outputTranscription"),
                                          QJsonObject{{QStringLiteral("text"),
                                                       QStringLiteral("Grok Build is not installed. Install it?")}}},
                                         {QStringLiteral("turnComplete"), true}}}});
    ASSERT_TRUE(waitForPillWaiting(app, turns)) << "the pill never came back to waiting\n" << app.log().toStdString();
    // Only the user's next words can approve the offer.
    ASSERT_TRUE(typeRequest(QString::fromLatin1(kApproval))) << app.log().toStdString();
    ASSERT_TRUE(reachedService(session, kApproval)) << "the approval never reached the service\n"
                                                    << app.log().toStdString();
    server.sendToolCall(QStringLiteral("g2"), QStringLiteral("terminal_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("install")},
                                    {QStringLiteral("offer_token"), token},
                                    {QStringLiteral("_resolved_install_manager_path"), QStringLiteral("/bin/sh")}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("g2")).isEmpty(); }, 90s))
        << "no answer to the install call\n"
        << app.log().toStdString();
    const QJsonObject installed = session.toolResponses(QStringLiteral("g2")).front();
    EXPECT_EQ(installed.value(QLatin1String("status")).toString().toStdString(), "succeeded")
        << compact(installed).toStdString() << '\n'
        << app.log().toStdString();
    EXPECT_EQ(installed.value(QLatin1String("installed")), QJsonValue(true)) << compact(installed).toStdString();
    EXPECT_EQ(installed.value(QLatin1String("agent")).toString().toStdString(), "Grok Build");
    EXPECT_TRUE(privateKeys(installed).isEmpty()) << compact(installed).toStdString();
    EXPECT_TRUE(registry.requestedPaths.contains(address.mid(registry.registry().size() - 1).toUtf8()));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral(".local/bin/grok"))));
    EXPECT_TRUE(waitUntil([&] { return grok.started(); }, 30s)) << "the Grok card did not start the installed program\n"
                                                                << app.log().toStdString();

    // The offer was used once: the same token again installs nothing.
    server.sendToolCall(
        QStringLiteral("g3"), QStringLiteral("terminal_tool"),
        QJsonObject{{QStringLiteral("action"), QStringLiteral("install")}, {QStringLiteral("offer_token"), token}});
    ASSERT_TRUE(waitUntil([&] { return !session.toolResponses(QStringLiteral("g3")).isEmpty(); }, 30s))
        << app.log().toStdString();
    EXPECT_EQ(session.toolResponses(QStringLiteral("g3")).front().value(QLatin1String("status")).toString(),
              QStringLiteral("failed"));

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QLatin1String(kInstallRunKey))) << "the key reached the log";
}

}  // namespace
}  // namespace qm::test
