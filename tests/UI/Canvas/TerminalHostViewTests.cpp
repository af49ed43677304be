#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/TerminalHostView.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

void typeIntoHostedTerminal(QWindow* window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

// Two hosts side by side and an item that takes focus, as the canvas has them.
constexpr const char* kTerminalHostScene = R"(
import QtQuick
import Quillmere.UI
Item {
    TerminalHostView { objectName: "firstHost"; width: 150; height: 300 }
    TerminalHostView { objectName: "secondHost"; x: 420; width: 400; height: 300 }
    Item { objectName: "elsewhere"; x: 900; width: 50; height: 50; activeFocusOnTab: true }
    TextInput { objectName: "field"; x: 900; y: 100; width: 90; height: 30 }
}
)";

class TerminalHostViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ui.loadInline(kTerminalHostScene, QSize(1000, 400)), nullptr);
        first = qobject_cast<TerminalHostView*>(ui.find(QStringLiteral("firstHost")));
        second = qobject_cast<TerminalHostView*>(ui.find(QStringLiteral("secondHost")));
        ASSERT_TRUE(first && second);
        // A real /bin/sh on a pseudo-terminal behind the session's one item.
        const auto created = ui.terminals->createPreparedSession(AgentKind::shell, std::nullopt, ui.home.path(),
                                                                 std::nullopt, {}, false);
        ASSERT_TRUE(created);
        session = *created;
        const QStringList environment{QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("TERM=xterm-256color"),
                                      QStringLiteral("HOME=") + ui.home.path(), QStringLiteral("PS1=$ ")};
        ASSERT_TRUE(session->terminalView().startProcess(QStringLiteral("/bin/sh"), {}, environment, ui.home.path()));
        terminal = ui.terminalItems->itemFor(session->id);
        ASSERT_NE(terminal, nullptr);
    }
    void focusElsewhere() {
        ui.find(QStringLiteral("elsewhere"))->forceActiveFocus();
        ASSERT_FALSE(terminal->hasActiveFocus());
    }

    QmlHarness ui;
    TerminalHostView* first = nullptr;
    TerminalHostView* second = nullptr;
    TerminalSession* session = nullptr;
    TerminalItem* terminal = nullptr;
};

TEST_F(TerminalHostViewTest, SmallHostKeepsTheItemPendingUntilThereIsRoom) {
    first->setTerminalItem(terminal);
    ui.settle();
    EXPECT_TRUE(first->pending());
    EXPECT_FALSE(first->hosting());
    EXPECT_EQ(terminal->parentItem(), nullptr);
    const QSizeF unhosted = terminal->size();

    first->setSize(QSizeF(200, 95));
    ui.settle();
    EXPECT_EQ(terminal->parentItem(), nullptr) << "95 points high is still too small";
    EXPECT_EQ(terminal->size(), unhosted);

    first->setSize(QSizeF(160, 96));
    ui.settle();
    EXPECT_TRUE(first->hosting());
    EXPECT_EQ(terminal->parentItem(), first);
    EXPECT_EQ(terminal->size(), QSizeF(160, 96));
    EXPECT_TRUE(terminal->hasActiveFocus());

    first->setSize(QSizeF(400, 300));
    EXPECT_EQ(terminal->size(), QSizeF(400, 300)) << "the item keeps the host's size";
}

TEST_F(TerminalHostViewTest, LargeHostAdoptsSizesAndFocusesAtOnce) {
    focusElsewhere();
    second->setTerminalItem(terminal);
    EXPECT_EQ(terminal->parentItem(), second);
    EXPECT_EQ(terminal->position(), QPointF(0, 0));
    EXPECT_EQ(terminal->size(), QSizeF(400, 300));
    ui.settle();
    EXPECT_TRUE(terminal->hasActiveFocus());
    EXPECT_EQ(terminal->host(), second);

    // Typing goes to the program through the focused item.
    typeIntoHostedTerminal(ui.window(), QStringLiteral("echo hosted-$((6*7))"));
    QTest::keyClick(ui.window(), Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return session->transcript().text().contains(QStringLiteral("hosted-42"));
    })) << session->transcript().text().toStdString();
}

TEST_F(TerminalHostViewTest, NewerHostTakesTheItemOverAndTheOlderLetsItBe) {
    first->setSize(QSizeF(300, 200));
    first->setTerminalItem(terminal);
    ui.settle();
    ASSERT_EQ(terminal->parentItem(), first);

    second->setTerminalItem(terminal);
    ui.settle();
    EXPECT_EQ(terminal->parentItem(), second);
    EXPECT_FALSE(first->hosting());
    EXPECT_TRUE(second->hosting());

    first->setSize(QSizeF(600, 400));
    ui.settle();
    EXPECT_EQ(terminal->parentItem(), second);
    EXPECT_EQ(terminal->size(), QSizeF(400, 300)) << "the older host never resizes it again";
}

TEST_F(TerminalHostViewTest, RepeatedUpdatesNeitherMoveNorFocusTheItem) {
    second->setTerminalItem(terminal);
    ui.settle();
    focusElsewhere();
    QSignalSpy reparented(terminal, &QQuickItem::parentChanged);
    for (int i = 0; i < 5; ++i) second->install(terminal);
    ui.settle();
    EXPECT_EQ(reparented.count(), 0);
    EXPECT_FALSE(terminal->hasActiveFocus());
    EXPECT_EQ(terminal->size(), QSizeF(400, 300));
}

TEST_F(TerminalHostViewTest, ClickInTheTerminalFocusesIt) {
    second->setTerminalItem(terminal);
    ui.settle();
    focusElsewhere();
    ui.clickAt(QPointF(600, 150));
    EXPECT_TRUE(terminal->hasActiveFocus());
}

// A card sent behind gives its terminal's keys up, and the card brought to the front
// takes them back; a text field the user types in keeps them.
TEST_F(TerminalHostViewTest, TheKeysFollowTheCardAtTheFrontAndATextFieldKeepsThem) {
    second->setTerminalItem(terminal);
    ui.settle();
    ASSERT_TRUE(terminal->hasActiveFocus());

    second->setTakesKeys(false);
    EXPECT_FALSE(terminal->hasActiveFocus()) << "the card left behind kept the keys";
    second->setTakesKeys(true);
    EXPECT_TRUE(terminal->hasActiveFocus());

    QQuickItem* field = ui.find(QStringLiteral("field"));
    second->setTakesKeys(false);
    field->forceActiveFocus();
    second->setTakesKeys(true);
    EXPECT_TRUE(field->hasActiveFocus()) << "a card coming to the front took the keys from a text field";
    EXPECT_FALSE(terminal->hasActiveFocus());
}

// Brought to the front before its terminal is in it, a card takes the keys itself and
// hands what is typed meanwhile to that terminal, never to the card left.
TEST_F(TerminalHostViewTest, KeysTypedBeforeTheTerminalArrivesReachIt) {
    first->setTakesKeys(false);
    first->setTerminalItem(terminal);
    ui.settle();
    ASSERT_TRUE(first->pending());
    focusElsewhere();

    first->setTakesKeys(true);
    EXPECT_TRUE(first->hasActiveFocus());
    typeIntoHostedTerminal(ui.window(), QStringLiteral("echo early-$((6*7))"));
    QTest::keyClick(ui.window(), Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return session->transcript().text().contains(QStringLiteral("early-42"));
    })) << session->transcript().text().toStdString();
}

}  // namespace
}  // namespace qm
