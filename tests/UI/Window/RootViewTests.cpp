#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <QQuickItem>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ReportCenter.h"
#include "UI/Hud/AttentionFixture.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Support/SteppedAnimations.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(RootViewTest, RoutesOnPhaseAndGalleryFlagWithOverlaysByPhase) {
    QmlHarness ui;
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr);
    const auto shown = [&](const char* name) {
        QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item && item->isVisible();
    };

    // Onboarding wins even over the gallery flag; no HUD or rail, but a report sheet can open.
    ui.workspaces->setShowingGallery(true);
    ui.reports->setPresenting(true);
    ui.settle();
    EXPECT_TRUE(shown("onboarding"));
    EXPECT_FALSE(shown("workspaceGallery"));
    EXPECT_FALSE(shown("voiceHUD"));
    EXPECT_FALSE(shown("attentionRail"));
    EXPECT_TRUE(shown("reportSheet"));

    ui.state->setPhase(AppPhase::ready);
    ui.settle();
    EXPECT_TRUE(shown("workspaceGallery"));
    EXPECT_FALSE(shown("onboarding"));
    EXPECT_TRUE(shown("voiceHUD"));
    EXPECT_EQ(shown("attentionRail"), ui.settings->agentAttentionCardsEnabled());

    ui.workspaces->setShowingGallery(false);
    ui.settings->setAgentAttentionCardsEnabled(false);
    ui.settle();
    EXPECT_TRUE(shown("canvasScreen"));
    EXPECT_FALSE(shown("workspaceGallery"));
    EXPECT_FALSE(shown("attentionRail"));
}

// The screen a launch opens on is drawn whole in the first frame; a change of screen after
// that fades the new one in.
TEST(RootViewTest, TheFirstScreenShowsAtOnceAndALaterOneFadesIn) {
    QmlHarness ui(QmlHarness::Motion::full);
    test::SteppedAnimations animations;
    ui.state->setPhase(AppPhase::ready);
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr);
    QQuickItem* canvas = ui.find(QStringLiteral("canvasScreen"));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->opacity(), 1.0);

    ui.workspaces->setShowingGallery(true);
    ui.settle();
    QQuickItem* gallery = ui.find(QStringLiteral("workspaceGallery"));
    ASSERT_NE(gallery, nullptr);
    EXPECT_LT(gallery->opacity(), 0.5);
    animations.step(400ms);
    EXPECT_EQ(gallery->opacity(), 1.0);
}

// A focused card fills the canvas's content area, its header buttons under the top-right
// corner: the card an agent's finished run raises there shows below that header, and the
// rail goes back up when the focus ends.
using RootViewAttentionTest = test::AttentionFixture;

TEST_F(RootViewAttentionTest, TheTopRightCardStandsClearOfAFocusedCardsHeaderButtons) {
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml"), QSize(980, 640)), nullptr);
    ui.state->setPhase(AppPhase::ready);
    ui.workspaces->setShowingGallery(false);
    ui.settings->setAgentAttentionCardsEnabled(true);
    const QUuid codex = readyAgent(AgentKind::codex);
    ASSERT_FALSE(codex.isNull());
    CanvasNode node;
    node.id = codex;
    node.content = TerminalNodeContent{codex, AgentKind::codex};
    node.title = QStringLiteral("Codex");
    node.size = QSizeF(400, 300);
    node.z = 1;
    ui.canvas->setNodes({node});
    ui.settle();
    QQuickItem* rail = ui.find(QStringLiteral("topTrailingColumn"));
    ASSERT_NE(rail, nullptr);
    const double restingTop = ui.sceneRect(rail).top();

    ui.canvas->camera().focus(node.id);
    finish(codex, QStringLiteral("Codex"));
    ui.settle();
    // The card fades in on the window's own animation clock.
    const QQuickItem* card = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        ui.settle();
        card = ui.find(QStringLiteral("attentionCard"));
        return card && card->isVisible() && card->opacity() == 1;
    })) << center().events().size()
        << " events";
    const QRectF shown = ui.sceneRect(card);
    for (const char* name : {"nodeCloseButton", "nodeViewButton"}) {
        const QQuickItem* button = ui.find(QString::fromLatin1(name));
        ASSERT_TRUE(button && button->isVisible()) << name;
        EXPECT_FALSE(shown.intersects(ui.sceneRect(button))) << name << " lies under the card";
    }
    ui.saveScreenshotIfAsked(QStringLiteral("focused-card-rail"), QRect(0, 0, 980, 640));

    ui.canvas->camera().restoreFocusPresentation(false);
    ui.settle();
    EXPECT_EQ(ui.sceneRect(rail).top(), restingTop);
}

// Codex cards in a row, each 600 × 400, as a canvas holds them before it tiles them.
QList<CanvasNode> codexCards(int count, TerminalPresentationMode presentation) {
    QList<CanvasNode> cards;
    for (int i = 0; i < count; ++i) {
        CanvasNode card;
        card.id = QUuid::createUuid();
        card.content = TerminalNodeContent{card.id, AgentKind::codex};
        card.presentation = presentation;
        card.title = QStringLiteral("Card %1").arg(i + 1);
        card.position = QPointF(i * 620, 0);
        card.size = QSizeF(600, 400);
        cards.append(card);
    }
    return cards;
}

// A capture lands whole in the window and clear of the pill, in every layout and window
// size a user has, beside tiled cards or alone.
TEST(RootViewTest, ANewCaptureLandsInsideTheWindowClearOfThePill) {
    const struct {
        const char* name;
        QSize window;
        int cards;
        CanvasLayoutMode mode;
    } cases[] = {
        {"alone in the smallest window", QSize(980, 640), 0, CanvasLayoutMode::manual},
        {"beside four tiled cards in the smallest window", QSize(980, 640), 4, CanvasLayoutMode::autoGrid},
        {"beside two manual cards in the smallest window", QSize(980, 640), 2, CanvasLayoutMode::manual},
        {"beside four tiled cards at 1440 x 900", QSize(1440, 900), 4, CanvasLayoutMode::autoGrid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui;
        ui.state->setPhase(AppPhase::ready);
        ui.workspaces->setShowingGallery(false);
        ASSERT_NE(ui.load(QStringLiteral("RootView.qml"), c.window), nullptr);
        ui.canvas->setNodes(codexCards(c.cards, TerminalPresentationMode::terminal));
        ui.canvas->tiler().setLayoutMode(c.mode);
        if (c.mode != CanvasLayoutMode::manual)
            ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
        ui.settle();
        const QString path = ui.home.filePath(QStringLiteral("capture.png"));
        QImage picture(1280, 800, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        ASSERT_TRUE(picture.save(path, "PNG"));
        const std::optional<QUuid> capture = ui.canvas->addCapturedImage(path, QStringLiteral("capture.png"));
        ASSERT_TRUE(capture);
        ui.settle();
        QQuickItem* pill = ui.find(QStringLiteral("voicePill"));
        ASSERT_TRUE(pill && pill->isVisible());
        const QRectF frame = ui.sceneRect(ui.find(QStringLiteral("node-") + capture->toString(QUuid::WithoutBraces)));
        EXPECT_TRUE(QRectF(QPointF(0, 0), c.window).contains(frame));
        EXPECT_FALSE(frame.intersects(ui.sceneRect(pill)));
        ui.saveScreenshotIfAsked(QStringLiteral("capture-%1").arg(&c - cases), QRect(QPoint(0, 0), c.window));
    }
}

// A picture dropped on the canvas near an edge of the smallest window stands whole in it,
// clear of the pill; one dropped in the open stays where it was dropped.
TEST(RootViewTest, APictureDroppedNearAnEdgeStandsWholeInTheWindowClearOfThePill) {
    const struct {
        const char* name;
        QPointF drop;
        bool moves;
    } cases[] = {
        {"near the foot, beside the pill", QPointF(700, 600), true},
        {"near the right edge", QPointF(960, 300), true},
        {"near the top left", QPointF(20, 20), true},
        {"in the open", QPointF(500, 150), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui;
        ui.state->setPhase(AppPhase::ready);
        ui.workspaces->setShowingGallery(false);
        ASSERT_NE(ui.load(QStringLiteral("RootView.qml"), QSize(980, 640)), nullptr);
        ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
        ui.settle();
        const QString path = ui.home.filePath(QStringLiteral("pic.png"));
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        ASSERT_TRUE(picture.save(path, "PNG"));
        ui.canvas->fileDrops().handleFileDrop(QUrl::fromLocalFile(path), c.drop, nullptr);
        ui.settle();
        ASSERT_EQ(ui.canvas->nodes().size(), 1);
        const CanvasNode& card = ui.canvas->nodes().first();
        QQuickItem* pill = ui.find(QStringLiteral("voicePill"));
        ASSERT_TRUE(pill && pill->isVisible());
        const QRectF frame = ui.sceneRect(ui.find(QStringLiteral("node-") + card.id.toString(QUuid::WithoutBraces)));
        EXPECT_TRUE(QRectF(0, 0, 980, 640).contains(frame)) << frame.x() << "," << frame.y();
        EXPECT_FALSE(frame.intersects(ui.sceneRect(pill)));
        EXPECT_EQ(frame.topLeft() != c.drop - QPointF(320, 40), c.moves);
        ui.saveScreenshotIfAsked(QStringLiteral("picture-drop-%1").arg(&c - cases), QRect(0, 0, 980, 640));
    }
}

// A picture beside the tiled grid stays whole in the window, clear of the pill, when the
// window shrinks to its smallest size and when it grows back: a capture that landed at the
// default size, and a picture dropped at the grid's right.
TEST(RootViewTest, APictureBesideTheGridStaysInsideTheWindowAsItIsResized) {
    const struct {
        const char* name;
        bool captured;
        int cards;
        CanvasLayoutMode mode;
    } cases[] = {
        {"a capture beside two cards in a grid", true, 2, CanvasLayoutMode::autoGrid},
        {"a capture beside four cards in a grid", true, 4, CanvasLayoutMode::autoGrid},
        {"a picture dropped beside two stacked cards", false, 2, CanvasLayoutMode::stacked},
        {"a picture dropped beside the focus stack", false, 3, CanvasLayoutMode::focusStack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui;
        ui.state->setPhase(AppPhase::ready);
        ui.workspaces->setShowingGallery(false);
        ASSERT_NE(ui.load(QStringLiteral("RootView.qml"), QSize(1440, 900)), nullptr);
        QList<CanvasNode> cards;
        for (int i = 0; i < c.cards; ++i) {
            CanvasNode card;
            card.id = QUuid::createUuid();
            card.content = TerminalNodeContent{card.id, AgentKind::codex};
            card.title = QStringLiteral("Card %1").arg(i + 1);
            card.size = QSizeF(600, 400);
            cards.append(card);
        }
        ui.canvas->setNodes(cards);
        ui.canvas->tiler().setLayoutMode(c.mode);
        ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
        ui.settle();
        const QString path = ui.home.filePath(QStringLiteral("picture.png"));
        QImage picture(1280, 800, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        ASSERT_TRUE(picture.save(path, "PNG"));
        std::optional<QUuid> image;
        if (c.captured) {
            image = ui.canvas->addCapturedImage(path, QStringLiteral("picture.png"));
        } else {
            // Dropped at the right of the view, beside the tiles.
            const double scale = ui.canvas->camera().scale();
            const QPointF drop((1440 - 40 - ui.canvas->camera().offset().width()) / scale,
                               (300 - ui.canvas->camera().offset().height()) / scale);
            const std::optional<CanvasNode> added =
                ui.canvas->addImage(path, QStringLiteral("picture.png"), drop, ImageNodePresentation::thumbnail);
            if (added) image = added->id;
        }
        ASSERT_TRUE(image);
        ui.settle();
        for (const QSize window : {QSize(980, 640), QSize(1440, 900)}) {
            SCOPED_TRACE(QStringLiteral("%1 × %2").arg(window.width()).arg(window.height()).toStdString());
            ui.window()->resize(window);
            ui.root()->setSize(window);
            ui.settle();
            QQuickItem* pill = ui.find(QStringLiteral("voicePill"));
            ASSERT_TRUE(pill && pill->isVisible());
            const QRectF frame = ui.sceneRect(ui.find(QStringLiteral("node-") + image->toString(QUuid::WithoutBraces)));
            EXPECT_TRUE(QRectF(QPointF(0, 0), window).contains(frame))
                << "the picture stands at " << frame.x() << "," << frame.y() << " " << frame.width() << "×"
                << frame.height();
            EXPECT_FALSE(frame.intersects(ui.sceneRect(pill)));
            for (const CanvasNode& card : ui.canvas->nodes()) {
                if (card.isImage()) continue;
                EXPECT_FALSE(QRectF(card.position, card.size)
                                 .intersects(QRectF(ui.canvas->node(*image)->position, ui.canvas->node(*image)->size)))
                    << "the picture covers " << card.title.toStdString();
            }
            ui.saveScreenshotIfAsked(QStringLiteral("beside-grid-%1-%2").arg(&c - cases).arg(window.width()),
                                     QRect(QPoint(0, 0), window));
        }
    }
}

// The settings sheet opens over the screen and the pill once the application is ready,
// and its close button clears the flag; the sheet's content is gone once it closes.
TEST(RootViewTest, TheSettingsSheetOpensOverThePillAndClosesFromItsButton) {
    QmlHarness ui;
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr);
    QQuickItem* sheet = ui.find(QStringLiteral("settingsView"));
    ASSERT_NE(sheet, nullptr);
    ui.state->setShowSettings(true);
    ui.settle();
    EXPECT_FALSE(sheet->isVisible()) << "over onboarding";

    ui.state->setPhase(AppPhase::ready);
    ui.settle();
    ASSERT_TRUE(sheet->isVisible());
    QQuickItem* hud = ui.find(QStringLiteral("voiceHUD"));
    ASSERT_NE(hud, nullptr);
    const QList<QQuickItem*> layers = ui.root()->childItems();
    ASSERT_GE(layers.indexOf(hud), 0);
    EXPECT_GT(layers.indexOf(sheet), layers.indexOf(hud));
    QQuickItem* close = itemNamed(sheet, QStringLiteral("settings.close"));
    ASSERT_NE(close, nullptr);
    ui.click(close);
    EXPECT_FALSE(ui.state->showSettings());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(itemNamed(sheet, QStringLiteral("settingsCard")), nullptr);
}

// The voice pill floats over the canvas at the foot of the window: tiled cards, and cards
// fitted into view, stay clear of it down to the smallest window.
TEST(RootViewTest, VoicePillCoversNoTiledOrFittedCard) {
    const struct {
        const char* name;
        QSize window;
        int count;
        TerminalPresentationMode presentation;
    } cases[] = {
        {"four terminals at 1440 × 900", QSize(1440, 900), 4, TerminalPresentationMode::terminal},
        {"eight terminals in the smallest window", QSize(980, 640), 8, TerminalPresentationMode::terminal},
        {"one chat at 1440 × 900", QSize(1440, 900), 1, TerminalPresentationMode::tui},
        {"six chats at 1440 × 900", QSize(1440, 900), 6, TerminalPresentationMode::tui},
        {"eight chats at 1440 × 900", QSize(1440, 900), 8, TerminalPresentationMode::tui},
        {"one chat in the smallest window", QSize(980, 640), 1, TerminalPresentationMode::tui},
        {"six chats in the smallest window", QSize(980, 640), 6, TerminalPresentationMode::tui},
        {"eight chats in the smallest window", QSize(980, 640), 8, TerminalPresentationMode::tui},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui;
        ui.state->setPhase(AppPhase::ready);
        ui.workspaces->setShowingGallery(false);
        ASSERT_NE(ui.load(QStringLiteral("RootView.qml"), c.window), nullptr);
        const QList<CanvasNode> cards = codexCards(c.count, c.presentation);
        ui.canvas->setNodes(cards);
        ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::autoGrid);
        ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
        ui.settle();
        QQuickItem* pill = ui.find(QStringLiteral("voicePill"));
        ASSERT_TRUE(pill && pill->isVisible());
        const QRectF pillRect = ui.sceneRect(pill);
        const auto cardRect = [&](const CanvasNode& card) {
            return ui.sceneRect(ui.find(QStringLiteral("node-") + card.id.toString(QUuid::WithoutBraces)));
        };
        // Every tiled card ends above the pill and stays inside the window.
        for (const CanvasNode& card : cards) {
            const QRectF frame = cardRect(card);
            EXPECT_LE(frame.bottom(), pillRect.top()) << card.title.toStdString();
            EXPECT_GE(frame.left(), 0) << card.title.toStdString();
            EXPECT_LE(frame.right(), c.window.width()) << card.title.toStdString();
        }
        ui.saveScreenshotIfAsked(
            QStringLiteral("tiled-%1-%2x%3").arg(c.count).arg(c.window.width()).arg(c.window.height()) +
                (c.presentation == TerminalPresentationMode::tui ? QStringLiteral("-chat") : QString()),
            QRect(QPoint(0, 0), c.window));

        ui.canvas->camera().zoomToFit();
        ui.settle();
        for (const CanvasNode& card : cards) {
            const QRectF frame = cardRect(card);
            EXPECT_LE(frame.bottom(), pillRect.top()) << card.title.toStdString() << " after Zoom to Fit";
            EXPECT_GE(frame.top(), 0);
        }
    }
}

}  // namespace
}  // namespace qm
