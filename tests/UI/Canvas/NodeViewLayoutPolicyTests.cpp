#include <gtest/gtest.h>

#include "UI/Canvas/NodeViewLayoutPolicy.h"
#include "UI/Canvas/TerminalNodeStatusPolicy.h"

namespace qm {
namespace {

namespace NodeViewLayout = NodeViewLayoutPolicy;
constexpr auto kLayoutThumbnail = ImageNodePresentation::thumbnail;
constexpr auto kLayoutExpanded = ImageNodePresentation::expanded;

TEST(NodeViewLayoutPolicyTest, TranslationsFollowThePointerAtEveryZoom) {
    struct Case {
        QSizeF view;
        double scale;
        QSizeF canvas;
    };
    const Case cases[] = {
        {{100, 0}, 0.5, {200, 0}},  // the card moves 100 points on screen with the pointer
        {{0, 50}, 2, {0, 25}},      // a resize of 50 points down grows the card by 25
        {{-30, 12}, 1, {-30, 12}},
        {{0, 0}, 0.3, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeViewLayout::canvasTranslation(c.view, c.scale), c.canvas) << c.scale;
        // On screen the card moves exactly as far as the pointer did.
        const QSizeF back = NodeViewLayout::canvasTranslation(c.view, c.scale) * c.scale;
        EXPECT_NEAR(back.width(), c.view.width(), 1e-9);
        EXPECT_NEAR(back.height(), c.view.height(), 1e-9);
    }
}

TEST(NodeViewLayoutPolicyTest, FrameGrowsWithTheResizeButNeverBelowItsMinimums) {
    struct Case {
        QSizeF size;
        QSizeF resize;
        std::optional<ImageNodePresentation> image;
        bool tui;
        QSizeF frame;
    };
    const Case cases[] = {
        {{760, 480}, {0, 0}, std::nullopt, false, {760, 480}},
        {{760, 480}, {40, -30}, std::nullopt, false, {800, 450}},
        {{400, 300}, {-200, -200}, std::nullopt, false, {340, 240}},
        // A native chat keeps 380 high even when its stored height is lower.
        {{400, 300}, {0, 0}, std::nullopt, true, {400, 380}},
        {{340, 240}, {-100, -100}, kLayoutThumbnail, false, {300, 190}},
        {{340, 240}, {-100, -100}, kLayoutExpanded, false, {340, 240}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeViewLayout::frameSize(c.size, c.resize, c.image, c.tui), c.frame)
            << c.size.width() << "x" << c.size.height();
    }
}

TEST(NodeViewLayoutPolicyTest, TerminalContentHeightIsInScreenPointsBelowTheHeader) {
    struct Case {
        double height;
        double resize;
        double scale;
        double shown;
    };
    const Case cases[] = {
        {500, 0, 1, 458},    {500, 0, 0.5, 229},  {200, 0, 1, 198},  // measured as at least 240 high
        {500, -400, 1, 198}, {500, 100, 2, 1116},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(NodeViewLayout::visualContentHeight(c.height, c.resize, c.scale), c.shown)
            << c.height << "@" << c.scale;
    }
}

TEST(NodeViewLayoutPolicyTest, DraggedCardGrowsAndItsSwapTargetShrinks) {
    EXPECT_EQ(NodeViewLayout::scaleEffect(false, false), 1.0);
    EXPECT_EQ(NodeViewLayout::scaleEffect(true, false), 1.022);
    EXPECT_EQ(NodeViewLayout::scaleEffect(false, true), 0.965);
    EXPECT_EQ(NodeViewLayout::scaleEffect(true, true), 1.022);
}

TEST(NodeViewLayoutPolicyTest, WhoTakesAPressOnTheBodyAndWhatTheCardShows) {
    struct Case {
        bool focused;
        bool arrange;
        bool command;
        bool dragging;
        bool live;
        bool grabMode;
        bool affordance;
    };
    const Case cases[] = {
        {false, false, false, false, false, false, false},
        {false, false, true, false, true, false, false},  // Ctrl held: a drag, without the open hand
        {false, true, false, false, true, true, true},
        {false, true, false, true, true, true, false},   // the dragged card loses the affordance
        {true, true, true, false, false, false, false},  // focus mode: presses reach the content
        {true, false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.focused << c.arrange << c.command << c.dragging);
        EXPECT_EQ(NodeViewLayout::grabLayerIsLive(c.focused, c.arrange, c.command), c.live);
        EXPECT_EQ(NodeViewLayout::grabModeActive(c.focused, c.arrange), c.grabMode);
        EXPECT_EQ(NodeViewLayout::showsRearrangeAffordance(c.arrange, c.focused, c.dragging), c.affordance);
    }
}

TEST(NodeViewLayoutPolicyTest, ViewButtonAndResizeGripFollowPresentationAndFocus) {
    struct Case {
        std::optional<ImageNodePresentation> image;
        bool focused;
        NodeViewLayout::ViewButton button;
        bool resizable;
    };
    const QString enlarge = QStringLiteral("arrow.up.left.and.arrow.down.right");
    const QString reduce = QStringLiteral("arrow.down.right.and.arrow.up.left");
    const Case cases[] = {
        {std::nullopt, false, {enlarge, QStringLiteral("Focus")}, true},
        {std::nullopt, true, {reduce, QStringLiteral("Exit focus")}, false},
        {kLayoutThumbnail, false, {enlarge, QStringLiteral("Open and annotate")}, false},
        {kLayoutExpanded, false, {reduce, QStringLiteral("Collapse to thumbnail")}, true},
        {kLayoutExpanded, true, {reduce, QStringLiteral("Collapse to thumbnail")}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeViewLayout::viewButton(c.image, c.focused), c.button) << c.button.help.toStdString();
        EXPECT_EQ(NodeViewLayout::showsResizeHandle(c.image, c.focused), c.resizable) << c.button.help.toStdString();
    }
}

TEST(NodeViewLayoutPolicyTest, AttachmentChipReadsTheStatusWordAfterASpace) {
    using Style = NodeViewLayout::AttachmentChipStyle;
    struct Case {
        const char* message;
        Style style;
        const char* symbol;
    };
    const Case cases[] = {
        {"notes.txt attached", Style::attached, "paperclip"},
        {"notes.txt queued", Style::queued, "clock.fill"},
        {"notes.txt failed", Style::failed, "exclamationmark.triangle.fill"},
        {"notes.txtfailed", Style::attached, "paperclip"},
        {"unqueued", Style::attached, "paperclip"},
        {"queued failed", Style::failed, "exclamationmark.triangle.fill"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeViewLayout::attachmentChipStyle(QString::fromUtf8(c.message)), c.style) << c.message;
        EXPECT_EQ(NodeViewLayout::attachmentChipSymbol(c.style), QString::fromUtf8(c.symbol)) << c.message;
    }
}

TEST(TerminalNodeStatusPolicyTest, StatusTextByRuntimeStateAndComposer) {
    using State = TerminalRuntimeState;
    using Composer = TerminalComposerState;
    using Status = TerminalNodeStatusPolicy::SessionStatus;
    const QString ellipsis(QChar(0x2026));
    struct Case {
        Status status;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {{AgentKind::codex, State::launching, Composer::empty, {}, {}}, std::nullopt},
        {{AgentKind::codex, State::launching, Composer::draft, {}, {}}, std::nullopt},
        {{AgentKind::codex, State::launching, Composer::busyOrUnverified, {}, {}}, "Starting Codex" + ellipsis},
        {{AgentKind::shell, State::launching, Composer::busyOrUnverified, {}, {}}, "Starting Terminal" + ellipsis},
        {{AgentKind::claude, State::waitingForPrompt, Composer::busyOrUnverified, {}, ShellPromptSignal::busy},
         "Waiting for Claude Code's main prompt" + ellipsis},
        {{AgentKind::shell, State::waitingForPrompt, Composer::busyOrUnverified, {}, ShellPromptSignal::busy},
         "Terminal command is running" + ellipsis},
        {{AgentKind::shell, State::waitingForPrompt, Composer::busyOrUnverified, {}, ShellPromptSignal::draft},
         QStringLiteral("Terminal has an unsent draft")},
        {{AgentKind::shell, State::waitingForPrompt, Composer::empty, {}, ShellPromptSignal::busy}, std::nullopt},
        {{AgentKind::claude, State::needsAttention, Composer::empty, QStringLiteral("Approve the edit?"), {}},
         QStringLiteral("Approve the edit?")},
        {{AgentKind::claude, State::needsAttention, Composer::empty, std::nullopt, {}},
         QStringLiteral("Claude Code needs your attention")},
        // A queued prompt is spoken of only while one is queued.
        {{AgentKind::codex,
          State::needsAttention,
          Composer::busyOrUnverified,
          QStringLiteral("Finish signing in before Quillmere sends the queued prompt."),
          {},
          false},
         QStringLiteral("Finish signing in.")},
        {{AgentKind::codex,
          State::needsAttention,
          Composer::busyOrUnverified,
          QStringLiteral("Finish signing in before Quillmere sends the queued prompt."),
          {},
          true},
         QStringLiteral("Finish signing in before Quillmere sends the queued prompt.")},
        {{AgentKind::gemini,
          State::needsAttention,
          Composer::busyOrUnverified,
          QStringLiteral("Fix the agent's API-key setup before Quillmere sends the queued prompt."),
          {},
          false},
         QStringLiteral("Fix the agent's API-key setup.")},
        {{AgentKind::codex,
          State::needsAttention,
          Composer::busyOrUnverified,
          QStringLiteral("Resolve the agent's workspace-trust prompt first."),
          {},
          false},
         QStringLiteral("Resolve the agent's workspace-trust prompt first.")},
        {{AgentKind::gemini, State::ready, Composer::busyOrUnverified, {}, {}}, std::nullopt},
        {{AgentKind::shell, State::exited, Composer::busyOrUnverified, {}, {}}, QStringLiteral("Terminal exited")},
        {{AgentKind::cursor, State::exited, Composer::empty, {}, {}}, QStringLiteral("Cursor (Composer) exited")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalNodeStatusPolicy::statusText(c.status), c.text)
            << rawValue(c.status.agent).toStdString() << " " << rawValue(c.status.runtimeState).toStdString();
    }
}

TEST(TerminalNodeStatusPolicyTest, ChipNeedsSeventyTwoPointsOfContent) {
    const TerminalNodeStatusPolicy::SessionStatus exited{AgentKind::shell, TerminalRuntimeState::exited};
    EXPECT_EQ(TerminalNodeStatusPolicy::chipText(exited, 71.9), std::nullopt);
    EXPECT_EQ(TerminalNodeStatusPolicy::chipText(exited, 72), QStringLiteral("Terminal exited"));
    const TerminalNodeStatusPolicy::SessionStatus ready{AgentKind::shell, TerminalRuntimeState::ready};
    EXPECT_EQ(TerminalNodeStatusPolicy::chipText(ready, 400), std::nullopt);
}

}  // namespace
}  // namespace qm
