// The real application on a private X display with a canvas of cards, its window maximised
// and restored by the window manager as a user does it: the views lay out again at each size
// and print no QML warning to the terminal the application was started from.
#include <gtest/gtest.h>

#include <optional>

#include <QFile>
#include <QImage>
#include <QPoint>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kResizeRunKey[] = "AIzaResizeRunTestKey0000000000000000000";
constexpr QSize kResizeScreen(1920, 1080);
// The window opens at its default size, centred; its title bar lies above it, and at the
// screen's top once it is maximised.
constexpr QPoint kResizeTitleBar(960, 80);
constexpr QPoint kMaximisedTitleBar(960, 8);
// Beside the window at its default size: the bare screen until the window fills it.
constexpr QPoint kBesideDefaultWindow(100, 540);

struct ResizeRunCase {
    const char* name;
    Drawing drawing;
};

class WindowResizeRunTest : public DesktopRunTest, public ::testing::WithParamInterface<ResizeRunCase> {
protected:
    // Whether the window covers the screen beside its default frame.
    bool fillsScreen() {
        const QImage screen = screenshot();
        return !screen.isNull() && !colourNear(screen.pixel(kBesideDefaultWindow), qRgb(0, 0, 0), 4);
    }
    // The title bar double-clicked, as a user maximises or restores a window.
    bool doubleClick(QPoint at) {
        const QString click = QStringLiteral("click:%1,%2").arg(at.x()).arg(at.y());
        return xInput({click, click});
    }
    // The pill once it shows somewhere other than `before`: the window was laid out again.
    bool pillMovedFrom(QPoint before) {
        return waitUntil(
            [&] {
                const std::optional<QPoint> now = waitForPill();
                return now && *now != before;
            },
            30s);
    }
};

// What QML prints of its own: binding loops, type errors, unknown properties, each with the
// file and line it came from.
QStringList qmlWarnings(const QString& log) {
    static const QRegularExpression qml(QStringLiteral(R"(\.qml:\d+|QML |qrc:/)"));
    QStringList found;
    for (const QString& line : log.split(u'\n'))
        if (qml.match(line).hasMatch()) found.append(line);
    return found;
}

TEST_P(WindowResizeRunTest, MaximisingAndRestoringTheWindowPrintsNoQmlWarning) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    const ResizeRunCase run = GetParam();

    ASSERT_NO_FATAL_FAILURE(startDesktop(kResizeScreen));
    ASSERT_TRUE(startWindowManager()) << "openbox did not start (scripts/bootstrap installs it)";
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kResizeRunKey)));
    // A shell, an agent in its terminal and one in its chat: each kind of card lays out.
    const QString script = home.filePath(QStringLiteral("claude.script"));
    ASSERT_NO_FATAL_FAILURE(writeWaitingClaudeScript(script));
    ASSERT_NO_FATAL_FAILURE(writeChatAgentProgram(home.programs(), QStringLiteral("claude")));
    ASSERT_NO_FATAL_FAILURE(
        writeAgentProgram(home.programs(), QStringLiteral("codex"), home.filePath(QStringLiteral("codex.record"))));
    ASSERT_NO_FATAL_FAILURE(
        writeCanvas(home, {{QStringLiteral("Zeno"), AgentKind::shell},
                           {QStringLiteral("Orion"), AgentKind::codex},
                           {QStringLiteral("Nova"), AgentKind::claude, {}, TerminalPresentationMode::tui}}));

    AppProcess app(home.path());
    showOnDesktop(app, home.programs(), run.drawing);
    app.setEnvironmentVariable(QStringLiteral("SCRIPTED_CHAT_AGENT_SCRIPT"), script);
    app.setEnvironmentVariable(QStringLiteral("SCRIPTED_CHAT_AGENT_RECORD"), home.filePath(QStringLiteral("c.record")));
    app.start();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("session started agent=claude"), 40s)) << app.log().toStdString();
    const std::optional<QPoint> opened = waitForPill();
    ASSERT_TRUE(opened) << "no voice pill on the screen\n" << app.log().toStdString();
    ASSERT_FALSE(fillsScreen()) << "the window did not open at its default size";

    ASSERT_TRUE(doubleClick(kResizeTitleBar));
    ASSERT_TRUE(pillMovedFrom(*opened)) << "the window was not maximised\n" << app.log().toStdString();
    EXPECT_TRUE(fillsScreen());
    const std::optional<QPoint> maximised = waitForPill();
    ASSERT_TRUE(maximised);
    ASSERT_TRUE(doubleClick(kMaximisedTitleBar));
    ASSERT_TRUE(pillMovedFrom(*maximised)) << "the window was not restored\n" << app.log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("window-restored-") + QLatin1String(run.name));

    ASSERT_TRUE(app.isRunning()) << app.log().toStdString();
    EXPECT_EQ(qmlWarnings(app.log()), QStringList()) << app.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Drawings, WindowResizeRunTest,
                         ::testing::Values(ResizeRunCase{"default", Drawing::platformDefault},
                                           ResizeRunCase{"software", Drawing::software}),
                         [](const ::testing::TestParamInfo<ResizeRunCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace qm::test
