#include <gtest/gtest.h>

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/TerminalHostView.h"
#include "UI/Support/QmlHarness.h"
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

}  // namespace
}  // namespace qm
