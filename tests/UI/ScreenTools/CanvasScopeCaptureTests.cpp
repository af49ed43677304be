// The canvas scope of the screenshot tools needs a window of this application's own, so
// its tests run where a GUI application exists.
#include "Orchestrator/ScreenTools/ScreenCaptureToolsFixture.h"

namespace qm::test {
namespace {

using CanvasScopeCaptureTest = ScreenCaptureToolsTest;

TEST_F(CanvasScopeCaptureTest, TheCanvasScopeIsAPrivateCardOfOnlyThisWindowWithoutScreenAccess) {
    screenRecording = false;
    showOwnWindow();
    const QJsonObject result = run(ToolName::captureScreenshot, {{"capture_scope", "Canvas"}});

    EXPECT_EQ(result.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(result.value("capture_scope").toString(), QStringLiteral("canvas"));
    EXPECT_EQ(result.value("attached"), QJsonValue(false));
    EXPECT_EQ(result.value("note").toString(),
              QStringLiteral("A capture of only the current Quillmere window is on the canvas; no surrounding app or "
                             "desktop was included, and it was not attached to a terminal."));
    const QList<CanvasNode> cards = imageCards();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards.first().title, QStringLiteral("Canvas capture"));
    expectCaptureCard(result, cards.first(), QStringLiteral("canvas"));
    EXPECT_EQ(permissionToasts(), 0);
}

TEST_F(CanvasScopeCaptureTest, ACancellationWhileTheWindowIsDrawnLeavesNoCardAndNoFile) {
    showOwnWindow();
    auto token = std::make_shared<EffectCancellationToken>();
    desktop->setOwnWindowRenderer([token](QWindow* window) {
        token->cancel();
        QImage image(window->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    });

    EXPECT_EQ(run(ToolName::captureScreenshot, {{"capture_scope", "canvas"}}, token),
              (QJsonObject{{"status", "cancelled"},
                           {"verified", false},
                           {"capture_scope", "canvas"},
                           {"note", "The captured screenshot was deleted before it reached the canvas."}}));
    EXPECT_TRUE(imageCards().isEmpty());
    EXPECT_TRUE(captureFiles().isEmpty());
}

}  // namespace
}  // namespace qm::test
