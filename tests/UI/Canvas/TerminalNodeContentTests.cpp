#include <algorithm>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Sessions/TranscriptTerminalView.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/TerminalHostView.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Terminal/TerminalGridPolicy.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace qm {
namespace {

void typeIntoTerminalCard(QWindow* window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

// The canvas with a real shell card on a real terminal.
class TerminalNodeContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
            GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
    }
    QQuickItem* part(const QUuid& id, const QString& name) {
        return itemNamed(ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces)), name);
    }
    QString chip(const QUuid& id) {
        QQuickItem* shown = part(id, QStringLiteral("terminalStatusChip"));
        if (!shown || !shown->isVisible()) return {};
        return part(id, QStringLiteral("terminalStatusText"))->property("text").toString();
    }

    QmlHarness ui;
};

TEST_F(TerminalNodeContentTest, ShellCardHostsItsTerminalAndReportsStartAndExit) {
    const auto card = ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), std::nullopt, {});
    ASSERT_TRUE(card);
    // The card is built at once; the shell's first prompt comes with later events.
    const QString ellipsis(QChar(0x2026));
    EXPECT_EQ(chip(card->id), QStringLiteral("Starting Terminal") + ellipsis);
    ui.settle();

    auto* host = qobject_cast<TerminalHostView*>(part(card->id, QStringLiteral("terminalHost")));
    ASSERT_NE(host, nullptr);
    TerminalItem* terminal = ui.terminalItems->existingItem(card->id);
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->parentItem(), host);
    EXPECT_EQ(terminal->size(), host->size());
    EXPECT_EQ(host->height(), ui.canvas->node(card->id)->size.height() - 42);
    EXPECT_TRUE(terminal->hasActiveFocus());
    // The card gives its terminal the theme's ghost background: black, mostly clear.
    EXPECT_EQ(terminal->ghostBackground().rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(terminal->ghostBackground().alphaF(), 0.14, 0.005);

    ASSERT_TRUE(ui.runUntil([&] { return chip(card->id).isEmpty(); })) << chip(card->id).toStdString();
    typeIntoTerminalCard(ui.window(), QStringLiteral("exit"));
    QTest::keyClick(ui.window(), Qt::Key_Return);
    ASSERT_TRUE(ui.runUntil([&] { return chip(card->id) == QStringLiteral("Terminal exited"); }))
        << chip(card->id).toStdString();
}

// A burst of new cards moves the keys once, to the newest: a card in front of it is
// the one the user asked for last.
TEST_F(TerminalNodeContentTest, ABurstOfCardsHandsTheKeysOnceToTheNewest) {
    QSignalSpy moves(ui.window(), &QQuickWindow::activeFocusItemChanged);
    QList<QUuid> cards;
    for (int i = 0; i < 4; ++i) {
        const auto card =
            ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), std::nullopt, {});
        ASSERT_TRUE(card);
        cards.append(card->id);
    }
    ASSERT_TRUE(ui.runUntil([&] {
        TerminalItem* newest = ui.terminalItems->existingItem(cards.last());
        return newest && newest->hasActiveFocus();
    }));
    ui.settle();
    for (const QUuid& id : cards) {
        TerminalItem* terminal = ui.terminalItems->existingItem(id);
        ASSERT_NE(terminal, nullptr);
        EXPECT_EQ(terminal->parentItem(), part(id, QStringLiteral("terminalHost"))) << "every card hosts its terminal";
    }
    EXPECT_EQ(moves.count(), 1);
}

// A card far out of sight builds no view while its shell runs and writes; brought into
// sight, its view shows what a card built at once shows for the same output: the rows,
// the title and the state, on the software renderer and on Qt Quick's default, OpenGL.
TEST_F(TerminalNodeContentTest, ACardBuiltLateShowsWhatACardBuiltAtOnceShowsOnBothRenderers) {
    const bool opengl = test::drawingWithOpenGL();
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    const auto shown = ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), std::nullopt, {});
    ASSERT_TRUE(shown);
    // The next card lands beside this one, which the camera has left far behind.
    ui.canvas->camera().pan(QSizeF(-40'000, 0));
    const auto late = ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), std::nullopt, {});
    ASSERT_TRUE(late);
    // The first card brought forward again: the card in front is built wherever it stands.
    ui.canvas->bringToFront(shown->id);
    TerminalSession* sessions[] = {ui.terminals->session(shown->id), ui.terminals->session(late->id)};
    ASSERT_TRUE(sessions[0] && sessions[1]);
    ASSERT_TRUE(ui.runUntil([&] { return chip(shown->id).isEmpty(); })) << chip(shown->id).toStdString();
    // Both shells at their prompt: a line typed while a shell still starts is echoed by the
    // terminal before the prompt and drawn twice.
    ASSERT_TRUE(ui.runUntil([&] {
        return std::ranges::all_of(sessions, [](const TerminalSession* session) {
            return session->runtimeState() == TerminalRuntimeState::ready;
        });
    }));
    // The same output in both, the cursor hidden: only the card that holds the keys draws it solid.
    for (TerminalSession* session : sessions)
        ASSERT_TRUE(session->sendInput("printf '\\033[?25l'; for i in 1 2 3; do echo row $i; done\r"));
    const auto wrote = [](const TerminalSession* session) {
        return session->terminalView().screen().visibleText().contains(QStringLiteral("row 3"));
    };
    ASSERT_TRUE(ui.runUntil([&] { return wrote(sessions[0]) && wrote(sessions[1]); }));
    ui.settle();
    EXPECT_EQ(ui.find(QStringLiteral("node-") + late->id.toString(QUuid::WithoutBraces)), nullptr)
        << "built while far out of sight";
    EXPECT_EQ(ui.terminalItems->existingItem(late->id), nullptr);

    // Both in sight, side by side, clear of the drawing palette at the left edge.
    ui.canvas->camera().pan(QSizeF(40'000, 0));
    QList<CanvasNode> nodes = ui.canvas->nodes();
    for (CanvasNode& node : nodes) {
        node.position = node.id == shown->id ? QPointF(70, 80) : QPointF(80 + shown->size.width(), 80);
        node.position = (node.position - QPointF(ui.canvasModel->cameraOffsetX(), ui.canvasModel->cameraOffsetY())) /
                        ui.canvasModel->cameraScale();
    }
    ui.canvas->setNodes(nodes);
    ASSERT_TRUE(ui.runUntil([&] { return part(late->id, QStringLiteral("terminalHost")) != nullptr; }));
    ui.settle();

    // Each shows its own session's title (every new card is named afresh), and the same state.
    for (const CanvasNode& node : {*shown, *late})
        EXPECT_EQ(part(node.id, QStringLiteral("nodeTitle"))->property("text").toString(),
                  ui.terminals->session(node.id)->title());
    const struct {
        const char* part;
        const char* property;
    } shows[] = {
        {"nodeStatusDot", "color"},     {"nodeAgentBadge", "visible"}, {"terminalStatusChip", "visible"},
        {"terminalStatusText", "text"}, {"nodeSymbol", "name"},        {"terminalHost", "width"},
        {"terminalHost", "height"},
    };
    for (const auto& show : shows) {
        SCOPED_TRACE(show.part);
        QQuickItem* atOnce = part(shown->id, QString::fromLatin1(show.part));
        QQuickItem* builtLate = part(late->id, QString::fromLatin1(show.part));
        ASSERT_TRUE(atOnce && builtLate);
        EXPECT_EQ(builtLate->property(show.property), atOnce->property(show.property))
            << builtLate->property(show.property).toString().toStdString();
    }

    // The rows drawn, pixel for pixel (the card's edges take its neighbour's shadow).
    const QImage window = ui.grab();
    ui.saveScreenshotIfAsked(QStringLiteral("card-built-late"), window.rect());
    const auto rows = [&](const QUuid& id) {
        const TerminalItem* terminal = ui.terminalItems->existingItem(id);
        const QPointF origin = TerminalGridPolicy::origin();
        const QPointF end =
            origin + QPointF(terminal->columns() * terminal->cellWidth(), terminal->rows() * terminal->cellHeight());
        return window.copy(QRectF(terminal->mapToScene(origin), terminal->mapToScene(end)).toAlignedRect());
    };
    const QImage atOnce = rows(shown->id), builtLate = rows(late->id);
    ASSERT_FALSE(atOnce.isNull());
    EXPECT_TRUE(builtLate == atOnce) << "the late card draws other rows";

    if (!opengl && !HasFailure()) test::rerunOnOpenGL();
}

}  // namespace
}  // namespace qm
