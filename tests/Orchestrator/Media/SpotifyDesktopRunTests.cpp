// play_on_spotify on a real desktop: a private Xvfb with openbox, a private session bus with
// the accessibility bus, the real XDG catalogue, /proc, AT-SPI and XTEST, and the scripted
// Spotify installed as "spotify.desktop" in a temporary data folder, read back over MPRIS by the
// desktop's media players.
#include <gtest/gtest.h>

#include <csignal>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/MprisMediaPlayers.h"
#include "Platform/Linux/PrivateAccessibilityBus.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"
#include "Platform/Linux/XdgApplicationCatalog.h"
#include "Support/TestSupport.h"

namespace qm::spotifydesktopruntests {
namespace {

// The child's environment for the length of a test: the catalogue starts programs with this
// process's own.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QProcessEnvironment& environment) {
        for (const QString& key : environment.keys()) {
            const QByteArray name = key.toLocal8Bit();
            m_saved.append({name, qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                              : std::nullopt});
            qputenv(name.constData(), environment.value(key).toLocal8Bit());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

struct EndsSpotify {
    std::shared_ptr<ApplicationCatalog> catalog;
    std::shared_ptr<X11WindowServer> windows;
    ~EndsSpotify() {
        ProcRunningApplications running(catalog, windows);
        if (const auto list = running.runningApplications())
            for (const RunningApplication& application : *list)
                if (application.id == u"spotify") ::kill(pid_t(application.pid), SIGKILL);
    }
};

QString playerctlStatus() {
    QProcess playerctl;
    playerctl.start(QStringLiteral("playerctl"),
                    {QStringLiteral("-p"), QStringLiteral("spotify"), QStringLiteral("status")});
    if (!playerctl.waitForFinished(5000)) return {};
    return QString::fromUtf8(playerctl.readAllStandardOutput()).trimmed();
}

TEST(SpotifyDesktopRun, TheNamedSongPlaysAndATitleAloneWithTwoArtistsAsks) {
    if (!test::PrivateXServer::isInstalled() || !test::PrivateXServer::hasWindowManager() ||
        !test::PrivateAccessibilityBus::isInstalled())
        GTEST_FAIL() << "needs Xvfb, openbox and at-spi2-core (scripts/bootstrap installs them)";
    test::PrivateXServer display;
    ASSERT_TRUE(display.start(QSize(1280, 800)) && display.startWindowManager());
    test::PrivateAccessibilityBus bus;
    ASSERT_TRUE(bus.start(display.display()));
    const ScopedEnvironment environment(bus.environment());

    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath("applications"));
    QTemporaryDir empty;
    const X11WindowServer::Environment x11{display.display(), {}, {}};
    auto windows = std::make_shared<X11WindowServer>(x11);
    ASSERT_TRUE(test::waitUntil([&] { return windows->hasWindowManager(); }));
    auto events = XTestDesktopEvents::connect(x11);
    ASSERT_TRUE(events);
    std::shared_ptr<DesktopEvents> input = std::move(*events);
    auto accessibility =
        std::make_shared<AtSpiAccessibilityClient>(bus.connectSession(QStringLiteral("client")), windows);
    auto catalog = std::make_shared<XdgApplicationCatalog>(XdgApplicationCatalog::Environment{data.path(), {}});
    // The scripted Spotify the flow launches is ended by its own process id, whatever the test's end.
    const EndsSpotify endsSpotify{catalog, windows};

    const auto routerOver = [&](std::shared_ptr<ApplicationCatalog> applications) {
        ToolRouter::Services services;
        services.clock = &Clock::system();
        services.toolkit.applications = applications;
        services.toolkit.running = std::make_shared<ProcRunningApplications>(applications, windows);
        services.toolkit.windows = windows;
        services.toolkit.events = input;
        services.toolkit.accessibility = accessibility;
        services.toolkit.mediaPlayers =
            std::make_shared<MprisMediaPlayers>(bus.connectSession(QStringLiteral("player")));
        return std::make_unique<ToolRouter>(services);
    };
    const auto play = [](ToolRouter& router, QJsonObject args) {
        args.insert("media_kind", "song");
        return QCoro::waitFor(router.route(ToolName::playOnSpotify, std::move(args), ToolExecutionContext{},
                                           std::make_shared<EffectCancellationToken>()));
    };

    // Without a desktop entry nothing is launched.
    auto bare =
        routerOver(std::make_shared<XdgApplicationCatalog>(XdgApplicationCatalog::Environment{empty.path(), {}}));
    EXPECT_EQ(play(*bare, {{"query", "Blue River"}, {"title", "Blue River"}}),
              (QJsonObject{{"error",
                            "Spotify isn't installed on this computer. Offer YouTube (play_media) instead — "
                            "don't switch without asking."}}));

    QFile entry(data.filePath("applications/spotify.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Spotify\nExec=" QM_TEST_PROGRAMS_DIR
                "/scripted-spotify --catalog=" QM_SPOTIFY_CATALOG " %U\n");
    entry.close();
    auto router = routerOver(catalog);

    // Spotify is started for the first request; two artists share the title, so it asks.
    const QJsonObject ambiguous = play(*router, {{"query", "Blue River"}, {"title", "Blue River"}});
    EXPECT_EQ(ambiguous.value("error").toString(),
              QStringLiteral("Spotify found multiple distinct exact song results for that identity. Ask for another "
                             "identifying detail before playing anything."))
        << QJsonDocument(ambiguous).toJson().toStdString();
    EXPECT_NE(playerctlStatus(), QStringLiteral("Playing"));

    const QJsonObject played = play(
        *router, {{"query", "Blue River by North Lanterns"}, {"title", "Blue River"}, {"artist", "North Lanterns"}});
    EXPECT_EQ(played.value("status").toString(), QStringLiteral("succeeded"))
        << QJsonDocument(played).toJson().toStdString();
    EXPECT_EQ(played.value("evidence").toString(),
              QStringLiteral("Spotify reports player state=playing and its current track ID exactly matches the "
                             "selected semantic song link."));
    EXPECT_EQ(played.value("spotify_track_id").toString(), QStringLiteral("BlueRiverNorthLantern1"));
    EXPECT_EQ(playerctlStatus(), QStringLiteral("Playing"));
}

}  // namespace
}  // namespace qm::spotifydesktopruntests
