// The real application started on a home whose canvas files are not files: a link to
// /dev/zero in the shown workspace and in another, and a FIFO in a third. It reaches its
// window, sets the shown one aside and says where, and reads none of them.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "AppProcess.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "DesktopRun.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kCanvasFileRunKey[] = "AIzaCanvasFileRunTestKey000000000000000";

using CanvasFileRunTest = DesktopRunTest;

TEST_F(CanvasFileRunTest, AStartOnLinkedAndFifoCanvasFilesReachesItsWindowAndSaysWhichFileItSetAside) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));
    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kCanvasFileRunKey)));

    QString shownCanvas;
    {
        // The first start's workspace is the one shown; the start reads the others' files too.
        WorkspaceStore workspaces(home.support(), home.path());
        const std::optional<QUuid> shown = workspaces.activeWorkspaceID();
        ASSERT_TRUE(shown.has_value());
        shownCanvas = workspaces.canvasFilePath(*shown);
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("other"))));
        const auto project = workspaces.create(home.project(), QStringLiteral("Project"));
        const auto other = workspaces.create(home.filePath(QStringLiteral("other")), QStringLiteral("Other"));
        ASSERT_TRUE(project.has_value() && other.has_value());
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), shownCanvas));
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), workspaces.canvasFilePath(project->id)));
        ASSERT_EQ(::mkfifo(QFile::encodeName(workspaces.canvasFilePath(other->id)).constData(), 0600), 0);
    }
    const QString name = QFileInfo(shownCanvas).fileName();

    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.start();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=main_window_shown"), 60s)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=canvas_set_aside file=%1 kept=%1.unreadable-").arg(name)))
        << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=annotated_captures_pruned removed=0"))) << app.log().toStdString();
    EXPECT_TRUE(app.isRunning());
    // The toast names the kept file; looked at, not read here.
    saveScreenshotIfAsked(screenshot(), QStringLiteral("canvas-file-set-aside"));

    // The link itself is what was kept, still pointing where it did.
    const QDir folder = QFileInfo(shownCanvas).absoluteDir();
    const QStringList kept =
        folder.entryList({name + QStringLiteral(".unreadable-*")}, QDir::System | QDir::Files | QDir::Hidden);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(QFileInfo(folder.filePath(kept.first())).symLinkTarget(), QStringLiteral("/dev/zero"));

    // Nothing is left blocked on the FIFO to hold the exit up.
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit(20s)) << app.log().toStdString();
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
}

}  // namespace
}  // namespace qm::test
