#include <gtest/gtest.h>

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace qm {
namespace {

class NodeViewTest : public ::testing::Test {
protected:
    explicit NodeViewTest(QmlHarness::Motion motion = QmlHarness::Motion::reduced) : ui(motion) {}

    void SetUp() override {
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
        ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    }

    // An agent card whose session exists but starts no program.
    CanvasNode agentCard(AgentKind agent, QPointF position, QSizeF size = QSizeF(600, 400)) {
        const std::optional<QString> program =
            agent == AgentKind::shell ? std::nullopt : std::optional(QStringLiteral("/bin/sh"));
        const auto session =
            ui.terminals->createPreparedSession(agent, program, ui.home.path(), std::nullopt, {}, false);
        EXPECT_TRUE(session);
        CanvasNode node;
        node.id = session ? (*session)->id : QUuid::createUuid();
        node.content = TerminalNodeContent{node.id, agent};
        node.title = QStringLiteral("Stored title");
        node.position = position;
        node.size = size;
        node.z = 1;
        return node;
    }

    QQuickItem* card(const CanvasNode& node) {
        return ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces));
    }
    QQuickItem* part(const CanvasNode& node, const QString& name) { return itemNamed(card(node), name); }
    TerminalSession& sessionOf(const CanvasNode& node) { return *ui.terminals->session(node.id); }
    // A point of the card's header away from its title and buttons, in window points.
    QPointF headerGrip(const CanvasNode& node) {
        const QRectF header = ui.sceneRect(part(node, QStringLiteral("nodeHeader")));
        return QPointF(header.left() + header.width() * 0.6, header.center().y());
    }
    void dragWith(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(ui.window(), Qt::LeftButton, modifiers, from.toPoint());
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(ui.window(), (from + (to - from) * i / 10).toPoint());
            QCoreApplication::processEvents();
        }
        QTest::mouseRelease(ui.window(), Qt::LeftButton, modifiers, to.toPoint());
        ui.settle();
    }

    QmlHarness ui;
};

TEST_F(NodeViewTest, HeaderNamesTheAgentKind) {
    const CanvasNode shell = agentCard(AgentKind::shell, QPointF(0, 0));
    const CanvasNode claude = agentCard(AgentKind::claude, QPointF(700, 0));
    ui.canvas->setNodes({shell, claude});
    ui.settle();

    struct Expectation {
        const CanvasNode& node;
        const char* symbol;
        const char* badge;
        bool toggle;
    };
    for (const Expectation& e : {Expectation{shell, "terminal.fill", "Terminal", false},
                                 Expectation{claude, "sparkle", "Claude Code", true}}) {
        SCOPED_TRACE(e.badge);
        EXPECT_EQ(part(e.node, QStringLiteral("nodeSymbol"))->property("name").toString(), QString::fromUtf8(e.symbol));
        const QQuickItem* badge = part(e.node, QStringLiteral("nodeAgentBadge"));
        ASSERT_NE(badge, nullptr);
        EXPECT_TRUE(badge->isVisible());
        EXPECT_EQ(badge->childItems().first()->property("text").toString(), QString::fromUtf8(e.badge));
        // Made only for the cards that offer it.
        const QQuickItem* toggle = part(e.node, QStringLiteral("presentationToggle"));
        EXPECT_EQ(toggle && toggle->isVisible(), e.toggle);
        EXPECT_TRUE(part(e.node, QStringLiteral("textSelectionButton"))->isVisible());
        EXPECT_EQ(part(e.node, QStringLiteral("nodeViewButton"))->property("help").toString(), QStringLiteral("Focus"));
    }
}

// At the widths tiled grids give cards, the status chip gives way to the names: its text
// elides, then it shrinks to a dot, then the kind badge goes, and only then the title elides.
TEST_F(NodeViewTest, StatusChipYieldsTheHeaderToTitleAndBadge) {
    const QString shortTitle = QStringLiteral("Lyra");
    const QString longTitle = QStringLiteral("root@workstation: ~/projects/quillmere/src — vi CanvasScreen.qml");
    // 420 and 438.67: four cards in Equal Grid at 1440 × 900; 340: the smallest card.
    for (const double width : {340.0, 420.0, 438.67, 600.0, 900.0}) {
        for (const QString& name : {shortTitle, longTitle}) {
            SCOPED_TRACE(QStringLiteral("%1 wide, \"%2\"").arg(width).arg(name).toStdString());
            const CanvasNode node = agentCard(AgentKind::claude, QPointF(0, 0), QSizeF(width, 400));
            ui.canvas->setNodes({node});
            sessionOf(node).setTitle(name);
            ui.settle();

            const QQuickItem* header = part(node, QStringLiteral("nodeHeader"));
            const QQuickItem* title = part(node, QStringLiteral("nodeTitle"));
            const QQuickItem* badge = part(node, QStringLiteral("nodeAgentBadge"));
            const QQuickItem* chip = part(node, QStringLiteral("terminalStatusChip"));
            const QQuickItem* chipText = part(node, QStringLiteral("terminalStatusText"));
            const QQuickItem* toggle = part(node, QStringLiteral("presentationToggle"));
            ASSERT_TRUE(header && title && badge && chip && chipText && toggle);
            ASSERT_TRUE(chip->isVisible()) << "a card starting its agent shows a chip";
            const QRectF titleRect = ui.sceneRect(title);
            const QRectF chipRect = ui.sceneRect(chip);
            const bool titleWhole = !title->property("truncated").toBool();
            const bool chipAsDot = chipRect.width() <= 8;

            EXPECT_EQ(title->property("text").toString(), name);
            EXPECT_GT(titleRect.width(), 30) << "the title stays readable";
            if (name == shortTitle) {
                EXPECT_TRUE(titleWhole) << titleRect.width();
            }
            if (!titleWhole) {
                EXPECT_FALSE(badge->isVisible()) << "the badge goes before the title elides";
            }
            if (!badge->isVisible()) {
                EXPECT_TRUE(chipAsDot) << "the chip is a dot before the badge goes";
            }
            if (!chipAsDot && chipText->property("truncated").toBool()) {
                EXPECT_TRUE(badge->isVisible() && titleWhole);
            }
            EXPECT_FALSE(chipRect.intersects(titleRect)) << "the chip covers the title";
            if (badge->isVisible()) {
                EXPECT_FALSE(chipRect.intersects(ui.sceneRect(badge))) << "the chip covers the badge";
                EXPECT_LE(titleRect.right(), ui.sceneRect(badge).left());
            }
            EXPECT_LE(chipRect.right(), ui.sceneRect(toggle).left()) << "the chip runs under the buttons";
            EXPECT_TRUE(ui.sceneRect(header).contains(chipRect));
            if (width == 900 && name == shortTitle) {
                EXPECT_TRUE(badge->isVisible());
                EXPECT_FALSE(chipText->property("truncated").toBool()) << "a wide card shows the whole chip";
            }
            if (width < 500 && name == longTitle) {
                EXPECT_FALSE(titleWhole);
            }
        }
    }
}

TEST_F(NodeViewTest, TitlesFromProgramsShowAsPlainTextWithoutControls) {
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(0, 0));
    ui.canvas->setNodes({node});
    sessionOf(node).setTitle(QStringLiteral("<b>build</b>\u202Egnp.exe\x07\x1b]0;x"));
    ui.settle();
    const QQuickItem* title = part(node, QStringLiteral("nodeTitle"));
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("<b>build</b>gnp.exe]0;x"));
    EXPECT_EQ(title->property("textFormat").toInt(), Qt::PlainText);
}

TEST_F(NodeViewTest, CardWithoutSessionShowsItsStoredTitleAndRestorationContent) {
    const CanvasNode node = agentCard(AgentKind::codex, QPointF(0, 0));
    ui.canvas->setNodes({node});
    sessionOf(node).setTaskSummary(QStringLiteral("Refactor"));
    ui.settle();
    ASSERT_NE(part(node, QStringLiteral("terminalNodeContent")), nullptr);
    ui.terminals->close(node.id);
    ui.settle();

    EXPECT_EQ(part(node, QStringLiteral("nodeTitle"))->property("text").toString(), QStringLiteral("Stored title"));
    EXPECT_FALSE(part(node, QStringLiteral("textSelectionButton"))->isVisible());
    EXPECT_FALSE(part(node, QStringLiteral("agentTaskBand"))->isVisible());
    EXPECT_NE(part(node, QStringLiteral("agentRestoration")), nullptr);
    EXPECT_EQ(part(node, QStringLiteral("terminalNodeContent")), nullptr);
    EXPECT_TRUE(part(node, QStringLiteral("presentationToggle"))->isVisible());
}

// The header's dot, badge and button circles are drawn apart from the parts they sit
// under, so that a card's plates draw together: each must stay where its part is laid out,
// whether the badge fits, the selection button shows or the card has lost its session.
TEST_F(NodeViewTest, HeaderPlatesLieUnderTheirParts) {
    struct Case {
        const char* name;
        AgentKind agent;
        double width;
        bool closeSession;
    };
    for (const Case& c : {Case{"a wide agent card", AgentKind::claude, 900, false},
                          Case{"the narrowest agent card", AgentKind::claude, 340, false},
                          Case{"a shell", AgentKind::shell, 600, false},
                          Case{"a card whose session ended", AgentKind::codex, 600, true}}) {
        SCOPED_TRACE(c.name);
        const CanvasNode node = agentCard(c.agent, QPointF(40, 60), QSizeF(c.width, 400));
        ui.canvas->setNodes({node});
        sessionOf(node).setTitle(QStringLiteral("root@workstation: ~/projects/quillmere/src"));
        ui.settle();
        if (c.closeSession) {
            ui.terminals->close(node.id);
            ui.settle();
        }
        const QRectF header = ui.sceneRect(part(node, QStringLiteral("nodeHeader")));
        const QRectF symbol = ui.sceneRect(part(node, QStringLiteral("nodeSymbol")));
        const QRectF dot = ui.sceneRect(part(node, QStringLiteral("nodeStatusDot")));
        EXPECT_TRUE(header.contains(dot));
        EXPECT_LT(dot.right(), symbol.left());
        EXPECT_NEAR(dot.center().y(), symbol.center().y(), 0.5);

        const QQuickItem* badge = part(node, QStringLiteral("nodeAgentBadge"));
        const QQuickItem* badgePlate = part(node, QStringLiteral("nodeAgentBadgePlate"));
        EXPECT_EQ(badgePlate->isVisible(), badge->isVisible());
        if (badge->isVisible()) {
            EXPECT_EQ(ui.sceneRect(badgePlate), ui.sceneRect(badge));
        }

        QList<QRectF> shownButtons;
        for (const char* name : {"textSelectionButton", "nodeViewButton", "nodeCloseButton"}) {
            const QQuickItem* button = part(node, QString::fromLatin1(name));
            if (button->isVisible()) shownButtons.append(ui.sceneRect(button));
        }
        QList<QRectF> shownPlates;
        for (const QQuickItem* plate : itemsNamed(card(node), QStringLiteral("nodeButtonPlate")))
            if (plate->isVisible()) shownPlates.append(ui.sceneRect(plate));
        EXPECT_EQ(shownPlates, shownButtons);
        EXPECT_EQ(shownButtons.size(), c.closeSession ? 2 : 3);
    }
}

// Cards that animate, as they do for a user who has not asked for reduced motion.
class MovingNodeViewTest : public NodeViewTest {
protected:
    MovingNodeViewTest() : NodeViewTest(QmlHarness::Motion::full) {}
};

TEST_F(MovingNodeViewTest, DeliveredTextMakesOnlyThatCardPulseOnceAndFade) {
    const CanvasNode pulsed = agentCard(AgentKind::codex, QPointF(0, 0));
    const CanvasNode other = agentCard(AgentKind::claude, QPointF(700, 0));
    ui.canvas->setNodes({pulsed, other});
    ui.settle();
    // The ring is made only while it flashes: 0 while there is none.
    const auto shown = [&](const CanvasNode& node) {
        const QQuickItem* ring = part(node, QStringLiteral("lightningRing"));
        return ring && ring->isVisible() ? ring->opacity() : 0.0;
    };
    EXPECT_EQ(shown(pulsed), 0);

    ui.canvas->flashInjection(pulsed.id);
    EXPECT_TRUE(test::waitUntil([&] { return shown(pulsed) > 0.5; }, std::chrono::seconds(5)));
    EXPECT_EQ(shown(other), 0);
    ui.saveScreenshotIfAsked(QStringLiteral("lightning-starburst"), ui.sceneRect(card(pulsed)).toRect());
    EXPECT_TRUE(test::waitUntil([&] { return shown(pulsed) == 0; }, std::chrono::seconds(5)));
}

TEST_F(NodeViewTest, TaskBandShowsTheTrimmedSummaryOrNothing) {
    const CanvasNode node = agentCard(AgentKind::codex, QPointF(0, 0));
    ui.canvas->setNodes({node});
    ui.settle();
    QQuickItem* band = part(node, QStringLiteral("agentTaskBand"));
    QQuickItem* content = part(node, QStringLiteral("nodeContent"));
    EXPECT_FALSE(band->isVisible());
    EXPECT_EQ(content->y(), 42);

    sessionOf(node).setTaskSummary(QStringLiteral(" Fix the flaky login test\n"));
    ui.settle();
    EXPECT_TRUE(band->isVisible());
    EXPECT_EQ(part(node, QStringLiteral("agentTaskSummary"))->property("text").toString(),
              QStringLiteral("Fix the flaky login test"));
    EXPECT_GT(band->height(), 0);
    EXPECT_EQ(content->y(), 42 + band->height());

    sessionOf(node).setTaskSummary(QStringLiteral(" \n\t "));
    ui.settle();
    EXPECT_FALSE(band->isVisible());
    EXPECT_EQ(content->y(), 42);
}

TEST_F(NodeViewTest, SelectionButtonSwitchesModesAndDescribesTheCurrentOne) {
    const CanvasNode node = agentCard(AgentKind::claude, QPointF(0, 0));
    ui.canvas->setNodes({node});
    ui.settle();
    QQuickItem* button = part(node, QStringLiteral("textSelectionButton"));
    const auto expectMode = [&](bool selecting, const char* symbol, const char* accessible) {
        EXPECT_EQ(sessionOf(node).isTextSelectionEnabled(), selecting);
        EXPECT_EQ(button->property("symbol").toString(), QString::fromUtf8(symbol));
        EXPECT_EQ(button->property("accessibleName").toString(), QString::fromUtf8(accessible));
    };
    expectMode(false, "cursorarrow.click.2", "Coding agent prompt interaction enabled");
    ui.click(button);
    expectMode(true, "text.cursor", "Terminal output selection enabled");
    EXPECT_EQ(
        button->property("help").toString(),
        QStringLiteral("Output selection mode — drag to select; Ctrl+Shift+C copies. Click for prompt interaction."));
    ui.click(button);
    expectMode(false, "cursorarrow.click.2", "Coding agent prompt interaction enabled");
}

TEST_F(NodeViewTest, HeaderDragMovesTheCardWithThePointerAtEveryZoom) {
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(100, 100));
    ui.canvas->setNodes({node});
    ui.canvas->camera().zoom(0.5, QPointF(0, 0));
    ui.settle();
    const QRectF before = ui.sceneRect(card(node));
    const QPointF from = headerGrip(node);

    QTest::mousePress(ui.window(), Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(ui.window(), (from + QPointF(100, 40)).toPoint());
    ui.settle();
    EXPECT_EQ(ui.canvas->drag().draggingNodeID(), node.id);
    // Lifted to 102.2 % about its centre, whose screen point moved with the pointer.
    EXPECT_NEAR(ui.sceneRect(card(node)).center().x(), before.center().x() + 100, 0.5);
    EXPECT_NEAR(ui.sceneRect(card(node)).center().y(), before.center().y() + 40, 0.5);
    QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, (from + QPointF(100, 40)).toPoint());
    ui.settle();

    EXPECT_EQ(ui.canvas->node(node.id)->position, QPointF(300, 180));
    EXPECT_FALSE(ui.canvas->drag().draggingNodeID().has_value());
    const QRectF after = ui.sceneRect(card(node));
    EXPECT_NEAR(after.x(), before.x() + 100, 0.5);
    EXPECT_NEAR(after.y(), before.y() + 40, 0.5);
}

TEST_F(NodeViewTest, DropInATiledLayoutWithoutTargetGlidesBackAndHints) {
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::autoGrid);
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(0, 0));
    ui.canvas->setNodes({node});
    ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    ui.settle();
    const QPointF tile = ui.canvas->node(node.id)->position;
    const QRectF before = ui.sceneRect(card(node));

    dragWith(headerGrip(node), headerGrip(node) + QPointF(40, 300));
    EXPECT_EQ(ui.canvas->node(node.id)->position, tile);
    ASSERT_TRUE(ui.canvas->hint().has_value());
    EXPECT_TRUE(ui.canvas->hint()->message.endsWith(
        QStringLiteral(" arranges cards for you — drop a card onto another to swap them.")));
    EXPECT_EQ(ui.sceneRect(card(node)), before);
}

TEST_F(NodeViewTest, DroppingACardOnAnotherSwapsThem) {
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::autoGrid);
    const CanvasNode first = agentCard(AgentKind::shell, QPointF(0, 0));
    const CanvasNode second = agentCard(AgentKind::codex, QPointF(0, 0));
    ui.canvas->setNodes({first, second});
    ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    ui.settle();
    const QPointF target = ui.sceneRect(card(second)).center();

    const QPointF from = headerGrip(first);
    QTest::mousePress(ui.window(), Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(ui.window(), target.toPoint());
    ui.settle();
    EXPECT_EQ(ui.canvas->drag().swapTargetNodeID(), second.id);
    EXPECT_DOUBLE_EQ(card(second)->scale(), 0.965);
    EXPECT_DOUBLE_EQ(card(first)->scale(), 1.022);
    QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, target.toPoint());
    ui.settle();

    EXPECT_EQ(ui.canvas->nodes().first().id, second.id);
    EXPECT_EQ(ui.canvasModel->swapPulse().value(first.id), 1);
    EXPECT_EQ(card(first)->scale(), 1);
    EXPECT_EQ(card(second)->scale(), 1);
}

TEST_F(NodeViewTest, FocusedCardCannotBeDraggedAndItsButtonExitsFocus) {
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(100, 100));
    ui.canvas->setNodes({node});
    ui.settle();
    ui.click(part(node, QStringLiteral("nodeViewButton")));
    ASSERT_EQ(ui.canvas->camera().focusedNodeID(), node.id);
    EXPECT_EQ(part(node, QStringLiteral("nodeViewButton"))->property("help").toString(), QStringLiteral("Exit focus"));
    EXPECT_FALSE(part(node, QStringLiteral("resizeHandle"))->isVisible());
    const QPointF focused = ui.canvas->node(node.id)->position;

    dragWith(headerGrip(node), headerGrip(node) + QPointF(120, 80));
    EXPECT_EQ(ui.canvas->node(node.id)->position, focused);
    EXPECT_FALSE(ui.canvas->drag().draggingNodeID().has_value());

    ui.click(part(node, QStringLiteral("nodeViewButton")));
    EXPECT_FALSE(ui.canvas->camera().focusedNodeID().has_value());
    EXPECT_EQ(ui.canvas->node(node.id)->position, QPointF(100, 100));
}

TEST_F(NodeViewTest, BodyDragsOnlyInRearrangeModeOrWithCtrl) {
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(100, 100));
    ui.canvas->setNodes({node});
    ui.settle();
    const auto bodyPoint = [&] { return ui.sceneRect(part(node, QStringLiteral("nodeContent"))).center(); };

    dragWith(bodyPoint(), bodyPoint() + QPointF(50, 0));
    EXPECT_EQ(ui.canvas->node(node.id)->position, QPointF(100, 100)) << "the press reaches the content";

    ui.canvasModel->setCommandHeld(true);
    ui.settle();
    dragWith(bodyPoint(), bodyPoint() + QPointF(50, 0), Qt::ControlModifier);
    EXPECT_EQ(ui.canvas->node(node.id)->position, QPointF(150, 100));
    EXPECT_FALSE(part(node, QStringLiteral("cardGrabLayer"))->property("grabModeActive").toBool());
    ui.canvasModel->setCommandHeld(false);

    ui.canvas->drag().setArrangeMode(true);
    ui.settle();
    EXPECT_TRUE(part(node, QStringLiteral("rearrangeAffordance"))->isVisible());
    EXPECT_EQ(part(node, QStringLiteral("cardGrabLayer"))->cursor().shape(), Qt::OpenHandCursor);
    dragWith(bodyPoint(), bodyPoint() + QPointF(0, 30));
    EXPECT_EQ(ui.canvas->node(node.id)->position, QPointF(150, 130));
}

// A painted canvas holds an image as large as itself; hundreds of cards would hold
// hundreds of them. A card's rims, outlines and symbols are drawn as geometry.
TEST_F(NodeViewTest, ACardPaintsNoCanvasOfItsOwn) {
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(100, 100));
    ui.canvas->setNodes({node});
    ui.canvas->drag().setArrangeMode(true);
    ui.settle();
    ASSERT_NE(card(node), nullptr);
    QList<QQuickItem*> pending{card(node)};
    int symbols = 0;
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeLast();
        EXPECT_FALSE(item->inherits("QQuickCanvasItem")) << item->parentItem()->metaObject()->className();
        if (item->objectName() == QLatin1String("symbolShape")) ++symbols;
        pending.append(item->childItems());
    }
    EXPECT_GT(symbols, 0);
}

// Cards out of sight are left out of the frame; the one holding the keys stays in, so
// panning it away and back keeps its focus.
TEST_F(NodeViewTest, CardsOutOfSightLeaveTheFrameExceptTheOneHoldingTheKeys) {
    const CanvasNode typed = agentCard(AgentKind::shell, QPointF(100, 100));
    const CanvasNode other = agentCard(AgentKind::shell, QPointF(800, 100));
    const CanvasNode far = agentCard(AgentKind::shell, QPointF(5000, 100));
    ui.canvas->setNodes({typed, other, far});
    ui.settle();
    TerminalItem* terminal = ui.terminalItems->itemFor(typed.id);
    ASSERT_NE(terminal, nullptr);
    terminal->focusTerminal();
    ui.settle();
    ASSERT_TRUE(terminal->hasActiveFocus());
    EXPECT_TRUE(card(typed)->isVisible());
    EXPECT_TRUE(card(other)->isVisible());
    EXPECT_FALSE(card(far)->isVisible());

    ui.canvas->camera().pan(QSizeF(-4000, 0));
    ui.settle();
    EXPECT_FALSE(card(other)->isVisible());
    EXPECT_TRUE(card(far)->isVisible());
    EXPECT_TRUE(card(typed)->isVisible()) << "the card with the keys stays in the frame";
    EXPECT_TRUE(terminal->hasActiveFocus());

    ui.canvas->camera().pan(QSizeF(4000, 0));
    ui.settle();
    EXPECT_TRUE(card(other)->isVisible());
    EXPECT_FALSE(card(far)->isVisible());
    EXPECT_TRUE(terminal->hasActiveFocus());
}

TEST_F(NodeViewTest, ResizeGripGrowsTheCardInCanvasUnitsWithinItsMinimums) {
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(0, 0), QSizeF(400, 300));
    ui.canvas->setNodes({node});
    ui.canvas->camera().zoom(2, QPointF(0, 0));
    ui.settle();
    const QPointF grip = ui.sceneRect(part(node, QStringLiteral("resizeHandle"))).center();

    QTest::mousePress(ui.window(), Qt::LeftButton, {}, grip.toPoint());
    QTest::mouseMove(ui.window(), (grip + QPointF(0, 50)).toPoint());
    ui.settle();
    EXPECT_EQ(card(node)->height(), 325) << "the frame grows live";
    EXPECT_EQ(ui.canvas->node(node.id)->size, QSizeF(400, 300));
    QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, (grip + QPointF(0, 50)).toPoint());
    ui.settle();
    EXPECT_EQ(ui.canvas->node(node.id)->size, QSizeF(400, 325));

    const QPointF again = ui.sceneRect(part(node, QStringLiteral("resizeHandle"))).center();
    dragWith(again, again - QPointF(300, 300));
    EXPECT_EQ(ui.canvas->node(node.id)->size, QSizeF(340, 240));
    EXPECT_EQ(card(node)->width(), 340);
}

TEST_F(NodeViewTest, CloseButtonRemovesTheCard) {
    const CanvasNode node = agentCard(AgentKind::shell, QPointF(0, 0));
    ui.canvas->setNodes({node});
    ui.settle();
    ui.click(part(node, QStringLiteral("nodeCloseButton")));
    EXPECT_TRUE(ui.canvas->nodes().isEmpty());
    EXPECT_EQ(ui.terminals->session(node.id), nullptr);
}

// Closing a shell that runs a program asks first, and only the user's Close ends it;
// an idle shell closes at once.
TEST_F(NodeViewTest, ClosingAShellThatRunsAProgramAsksFirst) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
        GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const auto idle = ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), std::nullopt, {},
                                                     QPointF(300, 300));
    const auto busy = ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), std::nullopt, {},
                                                     QPointF(1000, 300));
    ASSERT_TRUE(idle && busy);
    ASSERT_TRUE(ui.runUntil([&] {
        return sessionOf(*idle).runtimeState() == TerminalRuntimeState::ready &&
               sessionOf(*busy).runtimeState() == TerminalRuntimeState::ready;
    }));
    ASSERT_TRUE(sessionOf(*busy).sendInput("sleep 60\r"));
    ASSERT_TRUE(ui.runUntil([&] { return sessionOf(*busy).foregroundJob() == QStringLiteral("sleep"); }));

    ui.click(part(*idle, QStringLiteral("nodeCloseButton")));
    ui.settle();
    EXPECT_FALSE(ui.canvas->node(idle->id)) << "an idle shell closes without asking";
    EXPECT_EQ(ui.find(QStringLiteral("restartConfirmationContent")), nullptr);

    const auto question = [&]() -> QQuickItem* {
        QQuickItem* content = ui.find(QStringLiteral("restartConfirmationContent"));
        return content && content->isVisible() ? content : nullptr;
    };
    ui.click(part(*busy, QStringLiteral("nodeCloseButton")));
    ui.settle();
    ASSERT_NE(question(), nullptr);
    const QString asked =
        itemNamed(question(), QStringLiteral("restartConfirmationTitle"))->property("text").toString();
    EXPECT_TRUE(asked.startsWith(QStringLiteral("\u201Csleep\u201D is still running in \u201C")))
        << asked.toStdString();
    EXPECT_TRUE(asked.endsWith(QStringLiteral("\u201D. Close anyway?"))) << asked.toStdString();
    EXPECT_TRUE(ui.canvas->node(busy->id));
    ui.click(ui.find(QStringLiteral("restartConfirmationCancel")));
    ui.settle();
    EXPECT_EQ(question(), nullptr);
    EXPECT_TRUE(ui.canvas->node(busy->id)) << "Cancel keeps the card";
    EXPECT_EQ(sessionOf(*busy).foregroundJob(), QStringLiteral("sleep"));

    ui.click(part(*busy, QStringLiteral("nodeCloseButton")));
    ui.settle();
    ASSERT_NE(question(), nullptr);
    ui.click(ui.find(QStringLiteral("restartConfirmationConfirm")));
    ui.settle();
    EXPECT_EQ(question(), nullptr);
    EXPECT_FALSE(ui.canvas->node(busy->id));
    EXPECT_EQ(ui.terminals->session(busy->id), nullptr);
}

}  // namespace
}  // namespace qm
