// The real application restoring a canvas of browser cards under a ceiling on address space
// (ulimit -v), as a user or an administrator sets one. Each page runs in a process of the
// engine's own that takes the ceiling over; under one too low for it, every page process
// would end as it starts and the engine would end the application with it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "AppProcess.h"
#include "Canvas/Browser/Policy/BrowserCardMemoryPolicy.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr qint64 kGigabyte = qint64(1) << 30;

class BrowserCeilingRunTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(QM_LEAK_CHECKED)
        GTEST_SKIP() << "a sanitized build maps its shadow memory beyond any ceiling set here and cannot start "
                        "under one; this runs in a Release or plain Debug build";
#endif
        ASSERT_TRUE(home.isValid());
        writeOnboardedSettings(home.path(), false);
    }

    // The active workspace's canvas: `count` browser cards, each at an address of its own.
    void writeBrowserCards(int count) {
        const QString folder = home.path() + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(folder));
        WorkspaceStore workspaces(support(), home.path());
        const auto workspace = workspaces.create(folder, QStringLiteral("Pages"));
        ASSERT_TRUE(workspace.has_value());
        ASSERT_TRUE(workspaces.activate(workspace->id).has_value());
        CanvasStoredLayout layout;
        for (int i = 0; i < count; ++i) {
            CanvasStoredNode node;
            node.kind = CanvasStoredNode::browserKind;
            node.id = QUuid::createUuid();
            node.title = QStringLiteral("page %1").arg(i);
            node.url = QStringLiteral("https://example.com/%1").arg(i);
            node.x = (i % 40) * 600;
            node.y = (i / 40) * 400;
            node.width = 500;
            node.height = 300;
            layout.nodes.append(node);
        }
        const auto encoded = CanvasFileCodec::encode(layout);
        ASSERT_TRUE(encoded.has_value());
        QFile file(workspaces.canvasFilePath(workspace->id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.fileName().toStdString();
        file.write(*encoded);
    }

    // The application under `ceiling`; as root with Chromium's sandbox off, as it must be
    // there for any page to run, so that the ceiling alone decides.
    void startUnder(AppProcess& app, qint64 ceiling) {
        if (geteuid() == 0)
            app.setEnvironmentVariable(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        app.setChildSetup([ceiling] {
            const rlimit limit{rlim_t(ceiling), rlim_t(ceiling)};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        app.start();
    }

    // A second start hands over to the first: the first's main loop still turns.
    void expectAnswersASecondStart(AppProcess& first) {
        AppProcess second(home.path());
        second.start();
        ASSERT_TRUE(second.waitForExit(30s)) << second.log().toStdString();
        EXPECT_EQ(second.exitCode(), 0) << second.log().toStdString();
        EXPECT_TRUE(first.waitForLog(QStringLiteral("event=activation_requested"), 20s)) << first.log().toStdString();
    }

    void expectEndsInOrder(AppProcess& app) {
        ASSERT_TRUE(app.isRunning()) << app.log().toStdString();
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit(60s)) << app.log().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << app.log().toStdString();
        EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
        EXPECT_FALSE(QFile::exists(support() + QStringLiteral("/last-exception.log")));
    }

    QString support() const { return home.path() + QStringLiteral("/data/Quillmere"); }

    QTemporaryDir home;
};

// Three hundred saved cards under 8 GB: no page process is started, the cards that open say
// why, those past the application's own room are kept in the canvas file set aside, and the
// application runs on and ends in order.
TEST_F(BrowserCeilingRunTest, UnderACeilingTooLowForAPageTheCardsOpenWithoutPagesAndTheApplicationStaysUp) {
    ASSERT_NO_FATAL_FAILURE(writeBrowserCards(300));
    AppProcess app(home.path());
    startUnder(app, 8 * kGigabyte);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=address_space_ceiling pages=unavailable ceiling_mb=8192")))
        << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=browser_cards_refused"), 60s)) << app.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectAnswersASecondStart(app));
    EXPECT_EQ(app.count(QStringLiteral("navigation_decision")), 0) << "a page started under the ceiling";
    const QStringList kept =
        QDir(support() + QStringLiteral("/Workspaces")).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files);
    EXPECT_EQ(kept.size(), 1) << "the saved cards left closed are not kept";
    ASSERT_NO_FATAL_FAILURE(expectEndsInOrder(app));
}

// The twin: under a ceiling with room for a page's process, the saved cards' pages start.
TEST_F(BrowserCeilingRunTest, UnderACeilingWithRoomForAPageTheSavedCardsPagesStart) {
    ASSERT_NO_FATAL_FAILURE(writeBrowserCards(2));
    AppProcess app(home.path());
    startUnder(app, BrowserCardMemoryPolicy::pageProcessAddressSpace + 16 * kGigabyte);
    ASSERT_TRUE(
        test::waitUntil([&] { return app.count(QStringLiteral("navigation_decision main_frame=1")) >= 2; }, 60s))
        << app.log().toStdString();
    EXPECT_EQ(app.count(QStringLiteral("event=address_space_ceiling")), 0);
    EXPECT_EQ(app.count(QStringLiteral("event=browser_cards_refused")), 0);
    ASSERT_NO_FATAL_FAILURE(expectAnswersASecondStart(app));
    ASSERT_NO_FATAL_FAILURE(expectEndsInOrder(app));
}

}  // namespace
}  // namespace qm::test
