// The real application under a window manager, driven with synthesised X input: a
// captured screenshot with a drawing on it is dragged from its thumbnail onto an agent
// card, and the agent reads the path of the annotated copy in its prompt box; a press
// that barely moves opens the thumbnail for annotation instead.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasStoredLayout.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "DesktopRun.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kImageDragRunKey[] = "AIzaImageDragRunTestKey0000000000000000";
const QSize kDragScreen(1280, 800);
// The screenshot fills the thumbnail's picture area exactly (340 × 198 points under a
// 42-point header), so where its colour shows tells where the canvas is and its scale.
constexpr double kThumbnailX = 600;
constexpr double kPictureTop = 42;
constexpr double kPictureWidth = 340;

void writeCanvasWithShot(const QString& support, const QString& home, const QString& folder, const QString& shot,
                         AgentKind kind = AgentKind::codex,
                         TerminalPresentationMode presentation = TerminalPresentationMode::terminal) {
    WorkspaceStore workspaces(support, home);
    const auto workspace = workspaces.create(folder, QStringLiteral("Shots"));
    ASSERT_TRUE(workspace.has_value());
    ASSERT_TRUE(workspaces.activate(workspace->id).has_value());
    CanvasStoredLayout layout;
    layout.layoutMode = CanvasLayoutMode::manual;
    CanvasStoredNode agent;
    agent.kind = CanvasStoredNode::terminalKind;
    agent.id = QUuid::createUuid();
    agent.agent = kind;
    agent.directory = folder;
    agent.title = QStringLiteral("Codex");
    agent.width = 560;
    agent.height = 380;
    agent.presentation = presentation;
    layout.nodes.append(agent);
    CanvasStoredNode image;
    image.kind = CanvasStoredNode::imageKind;
    image.id = QUuid::createUuid();
    image.imagePath = shot;
    image.title = QStringLiteral("shot.png");
    image.x = kThumbnailX;
    image.width = 340;
    image.height = 240;
    image.imagePresentation = ImageNodePresentation::thumbnail;
    AnnotationStroke box;
    box.id = QUuid::createUuid();
    box.kind = AnnotationStroke::Kind::rectangle;
    box.points = {QPointF(100, 60), QPointF(400, 300)};
    image.imageStrokes = QList<AnnotationStroke>{box};
    layout.nodes.append(image);
    const auto encoded = CanvasFileCodec::encode(layout);
    ASSERT_TRUE(encoded.has_value());
    QFile file(workspaces.canvasFilePath(workspace->id));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(*encoded);
}

using ImageDragRunTest = DesktopRunTest;

TEST_F(ImageDragRunTest, AnAnnotatedThumbnailDraggedOntoAnAgentPutsItsCopyInThePromptAndAClickOpensIt) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));
    ASSERT_NO_FATAL_FAILURE(startDesktop(kDragScreen));
    ASSERT_TRUE(startWindowManager()) << "openbox did not start (scripts/bootstrap installs it)";
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kImageDragRunKey)));
    const QString shot = home.filePath(QStringLiteral("project/shot.png"));
    QImage picture(680, 396, QImage::Format_RGB32);
    picture.fill(shotColour);
    ASSERT_TRUE(picture.save(shot, "PNG"));
    const AgentRecord codex{home.filePath(QStringLiteral("codex.record"))};
    ASSERT_NO_FATAL_FAILURE(writeAgentProgram(home.programs(), QStringLiteral("codex"), codex.path));
    ASSERT_NO_FATAL_FAILURE(writeCanvasWithShot(home.support(), home.path(), home.project(), shot));

    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.start();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return codex.started(); }, 40s)) << app.log().toStdString();

    QImage screen;
    std::optional<QRect> found;
    // The restore fits the cards into the window; the thumbnail stops moving when it is done.
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = screenshot();
            const std::optional<QRect> now = shotOnScreen(screen);
            const bool settled = now && found && *now == *found;
            found = now;
            return settled;
        },
        30s))
        << "the thumbnail never showed; the screenshot is /tmp/image-drag-run.png"
        << (screen.save(QStringLiteral("/tmp/image-drag-run.png")) ? "" : " (not saved)");
    const double scale = found->width() / kPictureWidth;
    const QPointF canvasOrigin = QPointF(found->topLeft()) - QPointF(kThumbnailX, kPictureTop) * scale;
    const QPoint onShot = found->topLeft() + QPoint(found->width() / 2, found->height() / 4);
    const QPoint onAgent = (canvasOrigin + QPointF(280, 230) * scale).toPoint();
    const auto at = [](const char* word, QPoint p) {
        return QStringLiteral("%1:%2,%3").arg(word).arg(p.x()).arg(p.y());
    };

    const qsizetype before = codex.lines().size();
    ASSERT_TRUE(xInput({at("press", onShot), at("move", onShot + QPoint(12, 0)), at("move", onAgent),
                        QStringLiteral("wait:300"), at("move", onAgent + QPoint(4, 4)), QStringLiteral("wait:300"),
                        at("release", onAgent + QPoint(4, 4))}));
    ASSERT_TRUE(
        waitUntil([&] { return codex.of(QStringLiteral("read"), before).join(QString()).contains(".png"); }, 20s))
        << "the agent read no path; " << codex.lines().mid(before).join(u'\n').toStdString() << "\n"
        << app.log().toStdString();
    // Pasted into the prompt box as one bracketed paste, a blank on either side.
    const QString typed = codex.of(QStringLiteral("read"), before).join(QString());
    const QString captures = home.filePath(QStringLiteral("data/Quillmere/Captures/"));
    EXPECT_TRUE(typed.startsWith(QStringLiteral("\\x1B[200~ ") + captures + QStringLiteral("annotated-")))
        << typed.toStdString();
    EXPECT_TRUE(typed.endsWith(QStringLiteral(".png \\x1B[201~"))) << typed.toStdString();
    EXPECT_FALSE(typed.contains(QStringLiteral("\\x0D"))) << "the path was submitted";
    EXPECT_TRUE(codex.of(QStringLiteral("submit"), before).isEmpty());
    // The drop's hover highlight came and went without a word in the user's terminal.
    EXPECT_FALSE(app.terminal().contains(QStringLiteral("Binding loop"))) << app.terminal().toStdString();

    // A press that moves less than the drag threshold is a click: the capture opens.
    ASSERT_TRUE(xInput({at("press", onShot), at("move", onShot + QPoint(3, 0)), at("release", onShot + QPoint(3, 0))}));
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::optional<QRect> opened = shotOnScreen(screenshot());
            return opened && opened->width() > found->width() * 3 / 2;
        },
        15s))
        << "the capture did not open for annotation";
}

// The same drop onto a chat card: the picture joins the composer's attachments, and the
// terminal the application was started from stays quiet.
TEST_F(ImageDragRunTest, AThumbnailDroppedOnAChatCardAttachesItQuietly) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));
    ASSERT_NO_FATAL_FAILURE(startDesktop(kDragScreen));
    ASSERT_TRUE(startWindowManager()) << "openbox did not start (scripts/bootstrap installs it)";
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kImageDragRunKey)));
    const QString shot = home.filePath(QStringLiteral("project/shot.png"));
    QImage picture(680, 396, QImage::Format_RGB32);
    picture.fill(shotColour);
    ASSERT_TRUE(picture.save(shot, "PNG"));
    ASSERT_NO_FATAL_FAILURE(writeChatAgentProgram(home.programs(), QStringLiteral("claude")));
    ASSERT_NO_FATAL_FAILURE(writeCanvasWithShot(home.support(), home.path(), home.project(), shot, AgentKind::claude,
                                                TerminalPresentationMode::tui));

    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.start();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();

    QImage screen;
    std::optional<QRect> found;
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = screenshot();
            const std::optional<QRect> now = shotOnScreen(screen);
            const bool settled = now && found && *now == *found;
            found = now;
            return settled;
        },
        30s))
        << "the thumbnail never showed";
    const double scale = found->width() / kPictureWidth;
    const QPointF canvasOrigin = QPointF(found->topLeft()) - QPointF(kThumbnailX, kPictureTop) * scale;
    const QPoint onShot = found->topLeft() + QPoint(found->width() / 2, found->height() / 4);
    const QPoint onChat = (canvasOrigin + QPointF(280, 200) * scale).toPoint();
    const auto at = [](const char* word, QPoint p) {
        return QStringLiteral("%1:%2,%3").arg(word).arg(p.x()).arg(p.y());
    };
    ASSERT_TRUE(
        xInput({at("press", onShot), at("move", onShot + QPoint(12, 0)), at("move", onChat), QStringLiteral("wait:300"),
                at("move", onChat + QPoint(4, 4)), QStringLiteral("wait:300"), at("release", onChat + QPoint(4, 4))}));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=chat_attachment files=1"), 20s)) << app.log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("image-drop-on-chat"));
    EXPECT_FALSE(app.terminal().contains(QStringLiteral("Binding loop"))) << app.terminal().toStdString();
}

}  // namespace
}  // namespace qm::test
