#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "UI/Hud/VoiceHudViewModel.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace qm {
namespace {

// Counts the key presses that reach one item, by key.
class KeyPressCounter : public QObject {
public:
    explicit KeyPressCounter(QObject* watched) { watched->installEventFilter(this); }
    int count(int key) const { return int(m_keys.count(key)); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) m_keys.append(static_cast<QKeyEvent*>(event)->key());
        return false;
    }

private:
    QList<int> m_keys;
};

void collectItems(QQuickItem* item, const std::function<bool(QQuickItem*)>& match, QList<QQuickItem*>& found) {
    if (!item) return;
    if (match(item)) found.append(item);
    for (QQuickItem* child : item->childItems()) collectItems(child, match, found);
}

// The window as the application shows it: the main menu above the root view, with
// real shell cards on the canvas.
class KeyRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Controls follow the pointer as they do on a desktop.
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
            GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
        ui.state->setPhase(AppPhase::ready);
        ui.workspaces->setShowingGallery(false);
        ASSERT_NE(ui.loadInline(R"(
            import QtQuick
            Item {
                MainMenuBar {
                    objectName: "mainMenuBar"
                    width: parent.width
                    commands: null
                }
                RootView {
                    y: 40
                    width: parent.width
                    height: parent.height - 40
                }
            })",
                                QSize(1600, 1000)),
                  nullptr);
        // Window shortcuts answer only in the active window.
        ui.window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ui.window()));
        ui.settle();
    }

    void TearDown() override { QGuiApplication::styleHints()->setUseHoverEffects(m_hoverEffects); }

    TerminalItem* addShell() {
        const auto card =
            ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), std::nullopt, {});
        EXPECT_TRUE(card);
        if (!card) return nullptr;
        ui.settle();
        ui.settle();
        TerminalItem* terminal = ui.terminalItems->existingItem(card->id);
        EXPECT_NE(terminal, nullptr);
        return terminal;
    }
    QQuickItem* nodePart(const QUuid& id, const QString& name) {
        QList<QQuickItem*> found;
        collectItems(
            ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces)),
            [&](QQuickItem* item) { return item->objectName() == name; }, found);
        return found.isEmpty() ? nullptr : found.first();
    }
    // A visible item of the window (menus included) showing this text.
    QQuickItem* shownText(const QString& text, const char* type = nullptr) {
        QList<QQuickItem*> found;
        collectItems(
            ui.window()->contentItem(),
            [&](QQuickItem* item) {
                return item->isVisible() && (!type || item->inherits(type)) &&
                       item->property("text").toString() == text;
            },
            found);
        return found.isEmpty() ? nullptr : found.first();
    }
    QQuickItem* menuBarTitle(const QString& title) {
        QList<QQuickItem*> found;
        collectItems(
            ui.find(QStringLiteral("mainMenuBar")),
            [&](QQuickItem* item) {
                return item->inherits("QQuickMenuBarItem") && item->property("text").toString() == title;
            },
            found);
        return found.isEmpty() ? nullptr : found.first();
    }
    // A popup of the window by name (popups are not items).
    QObject* popup(const QString& name) {
        const QList<QObject*> found = ui.root()->findChildren<QObject*>(name);
        return found.isEmpty() ? nullptr : found.last();
    }
    void hover(const QQuickItem* item) {
        QTest::mouseMove(ui.window(), ui.sceneRect(item).center().toPoint());
        ui.settle();
    }
    static bool menuOpen(QQuickItem* title) {
        QObject* menu = title ? title->property("menu").value<QObject*>() : nullptr;
        return menu && menu->property("visible").toBool();
    }

    bool m_hoverEffects = QGuiApplication::styleHints()->useHoverEffects();
    QmlHarness ui;
};

TEST_F(KeyRoutingTest, StatusChipLeavesEveryTerminalRowVisible) {
    TerminalItem* terminal = addShell();
    ASSERT_NE(terminal, nullptr);
    const QUuid id = terminal->sessionID();
    const auto chip = [&] { return nodePart(id, QStringLiteral("terminalStatusChip")); };
    ASSERT_NE(chip(), nullptr);
    // An exited shell keeps its chip and its last screen.
    ASSERT_TRUE(ui.runUntil([&] { return !chip()->isVisible(); }));
    terminal->focusTerminal();
    // Output down to the last row, then the shell ends.
    for (const char c : QByteArrayLiteral("seq 80; exit")) QTest::keyClick(ui.window(), c);
    QTest::keyClick(ui.window(), Qt::Key_Return);
    ASSERT_TRUE(ui.runUntil([&] { return chip()->isVisible(); }));

    EXPECT_FALSE(ui.sceneRect(chip()).intersects(ui.sceneRect(terminal))) << "the chip covers the terminal's rows";
    EXPECT_TRUE(ui.sceneRect(nodePart(id, QStringLiteral("nodeHeader"))).contains(ui.sceneRect(chip())));
    EXPECT_LE(terminal->rows() * terminal->cellHeight(), terminal->height());
    ui.saveScreenshotIfAsked(
        QStringLiteral("status-chip"),
        ui.sceneRect(ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces))).toAlignedRect());
}

TEST_F(KeyRoutingTest, FocusButtonHandsTheKeysToThatCardsTerminal) {
    TerminalItem* first = addShell();
    TerminalItem* second = addShell();
    ASSERT_TRUE(first && second);
    first->focusTerminal();
    ui.settle();
    ASSERT_TRUE(first->hasActiveFocus());

    const QUuid secondId = second->sessionID();
    ui.click(nodePart(secondId, QStringLiteral("nodeViewButton")));
    ASSERT_EQ(ui.canvas->camera().focusedNodeID(), secondId);
    EXPECT_TRUE(second->hasActiveFocus());
    KeyPressCounter typed(second);
    ui.key(Qt::Key_X);
    EXPECT_EQ(typed.count(Qt::Key_X), 1);
    ui.saveScreenshotIfAsked(QStringLiteral("focus-mode-typing"), QRect(QPoint(0, 0), ui.window()->size()));

    // Leaving focus mode keeps the keys where they were.
    ui.click(nodePart(secondId, QStringLiteral("nodeViewButton")));
    EXPECT_FALSE(ui.canvas->camera().focusedNodeID().has_value());
    EXPECT_TRUE(second->hasActiveFocus());
}

TEST_F(KeyRoutingTest, EscapeGoesToWhatIsOpenAboveTheTerminalFirst) {
    TerminalItem* terminal = addShell();
    ASSERT_NE(terminal, nullptr);
    KeyPressCounter received(terminal);
    const auto refocus = [&] {
        terminal->focusTerminal();
        ui.settle();
        ASSERT_TRUE(terminal->hasActiveFocus());
    };

    refocus();
    ui.click(ui.find(QStringLiteral("layoutButton")));
    QObject* picker = popup(QStringLiteral("layoutPopup"));
    ASSERT_TRUE(picker && picker->property("visible").toBool());
    ui.saveScreenshotIfAsked(QStringLiteral("escape-picker-open"), QRect(QPoint(0, 0), ui.window()->size()));
    ui.key(Qt::Key_Escape);
    ui.saveScreenshotIfAsked(QStringLiteral("escape-picker-closed"), QRect(QPoint(0, 0), ui.window()->size()));
    EXPECT_FALSE(picker->property("visible").toBool()) << "layout picker";
    EXPECT_TRUE(terminal->hasActiveFocus()) << "after the layout picker";

    refocus();
    ui.click(ui.find(QStringLiteral("workspaceMenuButton")));
    QObject* workspaceMenu = popup(QStringLiteral("workspaceMenu"));
    ASSERT_NE(workspaceMenu, nullptr);
    ASSERT_TRUE(workspaceMenu->property("visible").toBool());
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(workspaceMenu->property("visible").toBool()) << "workspace menu";
    EXPECT_TRUE(terminal->hasActiveFocus()) << "after the workspace menu";

    refocus();
    ui.hud->setShowingCommandComposer(true);
    ui.settle();
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.hud->showingCommandComposer()) << "command composer";
    EXPECT_TRUE(terminal->hasActiveFocus()) << "after the command composer";

    refocus();
    ui.hud->setShowsTextTranscript(true);
    ui.settle();
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.hud->showsTextTranscript()) << "typed panel";

    refocus();
    ui.canvas->camera().focus(terminal->sessionID());
    ui.settle();
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.canvas->camera().focusedNodeID().has_value()) << "focus mode";
    EXPECT_EQ(received.count(Qt::Key_Escape), 0);

    // With nothing above it wanting the key, the terminal gets it.
    refocus();
    ui.key(Qt::Key_Escape);
    EXPECT_EQ(received.count(Qt::Key_Escape), 1);
    EXPECT_TRUE(terminal->hasActiveFocus());
}

TEST_F(KeyRoutingTest, CtrlQQuitsWhileATerminalHasFocus) {
    TerminalItem* terminal = addShell();
    ASSERT_NE(terminal, nullptr);
    terminal->focusTerminal();
    ui.settle();
    ASSERT_TRUE(terminal->hasActiveFocus());
    KeyPressCounter received(terminal);
    QSignalSpy quit(qmlEngine(ui.root()), &QQmlEngine::quit);
    ui.key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(received.count(Qt::Key_Q), 0);
    // Keys the terminal owns stay with it.
    ui.key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(received.count(Qt::Key_C), 1);
}

TEST_F(KeyRoutingTest, WorkspaceMenuClosesAfterAPick) {
    QDir(ui.home.path()).mkpath(QStringLiteral("second"));
    ASSERT_TRUE(ui.workspaces->create(ui.home.filePath(QStringLiteral("second"))).has_value());
    ui.settle();
    const QUuid before = ui.workspaces->activeWorkspace()->id;
    ui.click(ui.find(QStringLiteral("workspaceMenuButton")));
    QList<QQuickItem*> items = ui.findAll(QStringLiteral("workspaceItem"));
    ASSERT_EQ(items.size(), 2);
    QQuickItem* other = nullptr;
    for (QQuickItem* item : items) {
        if (item->property("text").toString() != ui.workspaces->activeWorkspace()->name) other = item;
    }
    ASSERT_NE(other, nullptr);
    ui.click(other);
    ASSERT_TRUE(ui.runUntil([&] { return ui.workspaces->activeWorkspace()->id != before; }));
    ui.settle();
    QObject* workspaceMenu = popup(QStringLiteral("workspaceMenu"));
    ASSERT_NE(workspaceMenu, nullptr);
    EXPECT_FALSE(workspaceMenu->property("visible").toBool());
}

TEST_F(KeyRoutingTest, MenuBarOpensOnEveryClickAfterAnEscape) {
    QQuickItem* edit = menuBarTitle(QStringLiteral("Edit"));
    ASSERT_NE(edit, nullptr);
    // The pointer rests on the title, as it does after a click.
    hover(edit);
    for (int round = 0; round < 3; ++round) {
        ui.click(edit);
        EXPECT_TRUE(menuOpen(edit)) << "round " << round;
        ui.key(Qt::Key_Escape);
        EXPECT_FALSE(menuOpen(edit)) << "round " << round;
    }
    // A click on an open menu's title still closes it.
    ui.click(edit);
    ASSERT_TRUE(menuOpen(edit));
    ui.click(edit);
    EXPECT_FALSE(menuOpen(edit));
}

TEST_F(KeyRoutingTest, MenusShowTheirShortcuts) {
    ui.click(menuBarTitle(QStringLiteral("Quillmere")));
    EXPECT_NE(shownText(QStringLiteral("Ctrl+Q")), nullptr);
    ui.key(Qt::Key_Escape);
    ui.click(menuBarTitle(QStringLiteral("Edit")));
    EXPECT_NE(shownText(QStringLiteral("Ctrl+C")), nullptr);
    EXPECT_NE(shownText(QStringLiteral("Ctrl+Shift+Z")), nullptr);
    ui.saveScreenshotIfAsked(QStringLiteral("edit-menu"), QRect(0, 0, 400, 400));
}

// Each entry's label ends well before its shortcut begins, the longest of them included.
TEST_F(KeyRoutingTest, MenuLabelsNeverRunIntoTheirShortcuts) {
    for (const char* title : {"Quillmere", "Edit", "Canvas", "Window"}) {
        SCOPED_TRACE(title);
        ui.click(menuBarTitle(QString::fromLatin1(title)));
        ui.settle();
        QList<QQuickItem*> shortcuts;
        collectItems(
            ui.window()->contentItem(),
            [](QQuickItem* item) {
                return item->isVisible() && item->objectName() == QStringLiteral("menuShortcut") &&
                       !item->property("text").toString().isEmpty();
            },
            shortcuts);
        ASSERT_FALSE(shortcuts.isEmpty());
        for (QQuickItem* shortcut : shortcuts) {
            const QList<QQuickItem*> texts = shortcut->parentItem()->childItems();
            QQuickItem* label = texts.first() == shortcut ? texts.last() : texts.first();
            const QRectF keys = ui.sceneRect(shortcut);
            EXPECT_GE(keys.left() - ui.sceneRect(label).right(), 24)
                << label->property("text").toString().toStdString();
            // The shortcut stays inside its entry.
            EXPECT_LE(keys.right(), ui.sceneRect(shortcut->parentItem()->parentItem()).right());
        }
        ui.key(Qt::Key_Escape);
    }
}

TEST_F(KeyRoutingTest, EditCopyAndPasteActOnTheFocusedTerminal) {
    TerminalItem* terminal = addShell();
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(ui.runUntil([&] {
        return !terminal->screen().text({0, 0}, {terminal->columns() - 1, 0}).trimmed().isEmpty();
    }));
    terminal->focusTerminal();
    terminal->setSelection({0, terminal->screen().topVisibleRow()},
                           {terminal->columns() - 1, terminal->screen().topVisibleRow()});
    const QString selected = terminal->selectedText();
    ASSERT_FALSE(selected.trimmed().isEmpty());
    QGuiApplication::clipboard()->setText(QStringLiteral("nothing yet"));

    ui.click(menuBarTitle(QStringLiteral("Edit")));
    ui.click(shownText(QStringLiteral("Copy"), "QQuickMenuItem"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
    EXPECT_TRUE(terminal->hasActiveFocus());

    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted-by-menu"));
    ui.click(menuBarTitle(QStringLiteral("Edit")));
    ui.click(shownText(QStringLiteral("Paste"), "QQuickMenuItem"));
    EXPECT_TRUE(ui.runUntil([&] {
        const VtScreen& screen = terminal->screen();
        return screen.text({0, 0}, {screen.columns() - 1, screen.bufferRowCount() - 1})
            .contains(QStringLiteral("echo pasted-by-menu"));
    }));
}

}  // namespace
}  // namespace qm
