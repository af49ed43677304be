#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "UI/Canvas/MouseDragHandle.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

// A handle over a mouse area that counts the clicks reaching it.
constexpr const char* kMouseDragHandleScene = R"(
import QtQuick
import Quillmere.UI
Item {
    property int clicksBeneath: 0
    MouseArea {
        anchors.fill: parent
        onClicked: parent.clicksBeneath += 1
    }
    MouseDragHandle {
        objectName: "handle"
        anchors.fill: parent
    }
}
)";

class MouseDragHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ui.loadInline(kMouseDragHandleScene), nullptr);
        handle = qobject_cast<MouseDragHandle*>(ui.find(QStringLiteral("handle")));
        ASSERT_NE(handle, nullptr);
    }
    int clicksBeneath() const { return ui.root()->property("clicksBeneath").toInt(); }

    QmlHarness ui;
    MouseDragHandle* handle = nullptr;
};

TEST_F(MouseDragHandleTest, ReportsTranslationsInWindowPointsGrowingDownwards) {
    QSignalSpy began(handle, &MouseDragHandle::began);
    QSignalSpy moved(handle, &MouseDragHandle::moved);
    QSignalSpy ended(handle, &MouseDragHandle::ended);
    ui.drag(QPointF(100, 100), QPointF(130, 120));
    EXPECT_EQ(began.count(), 1);
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_EQ(moved.last(), (QVariantList{30.0, 20.0}));
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.first(), (QVariantList{30.0, 20.0}));
    EXPECT_FALSE(handle->tracking());
}

TEST_F(MouseDragHandleTest, ClickWithoutMovementBeginsAndEndsAtZero) {
    QSignalSpy began(handle, &MouseDragHandle::began);
    QSignalSpy moved(handle, &MouseDragHandle::moved);
    QSignalSpy ended(handle, &MouseDragHandle::ended);
    ui.clickAt(QPointF(50, 60));
    EXPECT_EQ(began.count(), 1);
    EXPECT_EQ(moved.count(), 0);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.first(), (QVariantList{0.0, 0.0}));
    EXPECT_EQ(clicksBeneath(), 0) << "a plain handle takes every press";
}

TEST_F(MouseDragHandleTest, GrabIntentLetsPressesThroughUnlessGrabModeOrCtrl) {
    handle->setRequiresGrabIntent(true);
    QSignalSpy began(handle, &MouseDragHandle::began);

    ui.clickAt(QPointF(50, 60));
    EXPECT_EQ(began.count(), 0);
    EXPECT_EQ(clicksBeneath(), 1);
    EXPECT_NE(handle->cursor().shape(), Qt::OpenHandCursor);

    // Ctrl held at the press: the same point starts a drag, without the open hand.
    ui.clickAt(QPointF(50, 60), Qt::ControlModifier);
    EXPECT_EQ(began.count(), 1);
    EXPECT_EQ(clicksBeneath(), 1);

    handle->setGrabModeActive(true);
    EXPECT_EQ(handle->cursor().shape(), Qt::OpenHandCursor);
    ui.clickAt(QPointF(50, 60));
    EXPECT_EQ(began.count(), 2);
    EXPECT_EQ(clicksBeneath(), 1);

    // Without grab intent the open hand never shows, whatever grab mode says.
    handle->setRequiresGrabIntent(false);
    EXPECT_NE(handle->cursor().shape(), Qt::OpenHandCursor);
}

TEST(MouseDragHandlePressTest, TakesPressTable) {
    struct Case {
        bool intent;
        bool grabMode;
        Qt::KeyboardModifiers modifiers;
        bool takes;
    };
    const Case cases[] = {
        {false, false, {}, true},
        {false, true, {}, true},
        {true, false, {}, false},
        {true, false, Qt::ShiftModifier, false},
        {true, false, Qt::ControlModifier | Qt::ShiftModifier, true},
        {true, true, {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MouseDragHandle::takesPress(c.intent, c.grabMode, c.modifiers), c.takes)
            << c.intent << c.grabMode << int(c.modifiers);
    }
}

}  // namespace
}  // namespace qm
