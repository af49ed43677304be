#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/TerminalHostView.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Two hosts side by side and an item that takes focus, as the canvas has them.
constexpr const char* kTerminalHostScene = R"(
import QtQuick
import Quillmere.Env
Item {
    TerminalHostView { objectName: "firstHost"; width: 150; height: 300 }
    TerminalHostView { objectName: "secondHost"; x: 420; width: 400; height: 300 }
    Item { objectName: "elsewhere"; x: 900; width: 50; height: 50; activeFocusOnTab: true }
}
)";

class TerminalHostViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ui.loadInline(kTerminalHostScene, QSize(1000, 400)), nullptr);
        first = qobject_cast<TerminalHostView*>(ui.find(QStringLiteral("firstHost")));
        second = qobject_cast<TerminalHostView*>(ui.find(QStringLiteral("secondHost")));
        ASSERT_TRUE(first && second);
        terminal = std::make_unique<QQuickItem>();
        terminal->setFlag(QQuickItem::ItemIsFocusScope);
        terminal->setActiveFocusOnTab(true);
        terminal->setAcceptedMouseButtons(Qt::LeftButton);
        terminal->setSize(QSizeF(80, 24));
    }
    void TearDown() override {
        // The item outlives its hosts, as a session's does.
        terminal->setParentItem(nullptr);
    }
    void focusElsewhere() {
        ui.find(QStringLiteral("elsewhere"))->forceActiveFocus();
        ASSERT_FALSE(terminal->hasActiveFocus());
    }

    QmlHarness ui;
    TerminalHostView* first = nullptr;
    TerminalHostView* second = nullptr;
    std::unique_ptr<QQuickItem> terminal;
};

TEST_F(TerminalHostViewTest, SmallHostKeepsTheItemPendingUntilThereIsRoom) {
    first->setTerminalItem(terminal.get());
    ui.settle();
    EXPECT_TRUE(first->pending());
    EXPECT_FALSE(first->hosting());
    EXPECT_EQ(terminal->parentItem(), nullptr);
    EXPECT_EQ(terminal->size(), QSizeF(80, 24));

    first->setSize(QSizeF(200, 95));
    ui.settle();
    EXPECT_EQ(terminal->parentItem(), nullptr) << "95 points high is still too small";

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
    second->setTerminalItem(terminal.get());
    EXPECT_EQ(terminal->parentItem(), second);
    EXPECT_EQ(terminal->position(), QPointF(0, 0));
    EXPECT_EQ(terminal->size(), QSizeF(400, 300));
    ui.settle();
    EXPECT_TRUE(terminal->hasActiveFocus());
}

TEST_F(TerminalHostViewTest, NewerHostTakesTheItemOverAndTheOlderLetsItBe) {
    first->setSize(QSizeF(300, 200));
    first->setTerminalItem(terminal.get());
    ui.settle();
    ASSERT_EQ(terminal->parentItem(), first);

    second->setTerminalItem(terminal.get());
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
    second->setTerminalItem(terminal.get());
    ui.settle();
    focusElsewhere();
    int reparented = 0;
    QObject::connect(terminal.get(), &QQuickItem::parentChanged, [&] { ++reparented; });
    for (int i = 0; i < 5; ++i) second->install(terminal.get());
    ui.settle();
    EXPECT_EQ(reparented, 0);
    EXPECT_FALSE(terminal->hasActiveFocus());
    EXPECT_EQ(terminal->size(), QSizeF(400, 300));
}

TEST_F(TerminalHostViewTest, ClickInTheTerminalFocusesIt) {
    second->setTerminalItem(terminal.get());
    ui.settle();
    focusElsewhere();
    ui.clickAt(QPointF(600, 150));
    EXPECT_TRUE(terminal->hasActiveFocus());
}

}  // namespace
}  // namespace qm
