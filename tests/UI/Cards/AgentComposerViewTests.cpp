#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "UI/Support/QmlHarness.h"

namespace qm::composerviewtests {
namespace {

// Types each character as its own key press.
void typeInto(QWindow* window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

// An editor over a draft held by its owner, counting sends, what the draft held then,
// and the Returns that reached the owner (a permission answered by keys would hear them).
constexpr const char* kEditor = R"(
import QtQuick
Item {
    id: owner
    property string draft: ""
    property int sends: 0
    property string sentDraft: ""
    property int leakedReturns: 0
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            owner.leakedReturns++
    }
    AgentComposerTextView {
        id: editor
        objectName: "editor"
        width: 300
        height: publishedHeight
        text: owner.draft
        onEdited: (text) => owner.draft = text
        onSend: { owner.sends++; owner.sentDraft = owner.draft }
    }
})";

class ComposerEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ui.loadInline(kEditor), nullptr);
        area = ui.find(QStringLiteral("composerTextArea"));
        ASSERT_NE(area, nullptr);
        ui.click(area);
        ASSERT_TRUE(area->hasActiveFocus());
    }
    QString draft() const { return ui.root()->property("draft").toString(); }
    int sends() const { return ui.root()->property("sends").toInt(); }
    double height() const { return ui.find(QStringLiteral("editor"))->property("publishedHeight").toDouble(); }

    QmlHarness ui;
    QQuickItem* area = nullptr;
};

TEST_F(ComposerEditorTest, ReturnSendsTheExactTextAndShiftOrAltReturnBreaksTheLine) {
    typeInto(ui.window(), QStringLiteral("run the tests"));
    ui.settle();
    EXPECT_EQ(draft(), "run the tests");
    ui.key(Qt::Key_Return);
    EXPECT_EQ(sends(), 1);
    EXPECT_EQ(ui.root()->property("sentDraft").toString(), "run the tests");
    EXPECT_EQ(draft(), "run the tests") << "no line break";

    for (const Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::AltModifier}) {
        ui.root()->setProperty("draft", QStringLiteral("a"));
        ui.settle();
        QTest::keyClick(ui.window(), Qt::Key_End);
        ui.key(Qt::Key_Return, modifier);
        typeInto(ui.window(), QStringLiteral("b"));
        ui.settle();
        EXPECT_EQ(draft(), "a\nb") << modifier;
        EXPECT_EQ(sends(), 1) << modifier;
    }
    // The editor sends on Return even with nothing typed: the owner decides.
    ui.root()->setProperty("draft", QString());
    ui.settle();
    ui.key(Qt::Key_Enter);
    EXPECT_EQ(sends(), 2);
    EXPECT_EQ(ui.root()->property("leakedReturns").toInt(), 0) << "the editor keeps its Returns";
}

TEST_F(ComposerEditorTest, AReturnWhileComposingDoesNotSend) {
    typeInto(ui.window(), QStringLiteral("ka"));
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(ui.window()->focusObject(), &composing);
    ui.settle();
    ASSERT_TRUE(area->property("inputMethodComposing").toBool());
    ui.key(Qt::Key_Return);
    EXPECT_EQ(sends(), 0);
    EXPECT_FALSE(draft().contains('\n'));
}

TEST_F(ComposerEditorTest, TheHeightFollowsTheTextFromFortyToOneHundredTwentyOnTheNextTurn) {
    EXPECT_EQ(height(), 40);
    const struct {
        const char* what;
        QString text;
        double low, high;
    } cases[] = {
        {"four lines", QStringLiteral("a\nb\nc\nd"), 41, 119},
        {"many lines", QStringLiteral("line\n").repeated(30), 120, 120},
        {"2,001 units, not measured", QString(2001, u'x'), 120, 120},
        {"empty", QString(), 40, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double before = height();
        ui.root()->setProperty("draft", c.text);
        EXPECT_EQ(height(), before) << "published a turn later";
        ui.settle();
        EXPECT_GE(height(), c.low);
        EXPECT_LE(height(), c.high);
        EXPECT_EQ(height(), std::ceil(height()));
    }
}

TEST_F(ComposerEditorTest, FocusReachesTheOwnerOnTheNextTurn) {
    QQuickItem* editor = ui.find(QStringLiteral("editor"));
    EXPECT_TRUE(editor->property("isFocused").toBool()) << "after the click into it";
    ui.root()->forceActiveFocus();
    EXPECT_TRUE(editor->property("isFocused").toBool()) << "not within the call";
    ui.settle();
    EXPECT_FALSE(editor->property("isFocused").toBool());
}

TEST(AgentIconButtonTest, OnlyTheCapsuleTakesClicksAndHoverSwitchesAtOnce) {
    QmlHarness ui;
    QQuickItem* button = ui.loadInline(R"(
import QtQuick
AgentIconButton {
    property int clicks: 0
    symbol: "paperclip"
    help: "Attach files"
    onClicked: clicks++
})");
    ASSERT_NE(button, nullptr);
    button->setSize(QSizeF(26, 24));
    ui.settle();
    QQuickItem* capsule = ui.find(QStringLiteral("iconButtonCapsule"));
    QTest::mouseMove(ui.window(), QPoint(200, 200));
    ui.settle();
    ASSERT_FALSE(button->property("hovering").toBool());
    const QColor idle = capsule->property("color").value<QColor>();

    ui.clickAt(QPointF(1, 1));
    EXPECT_EQ(button->property("clicks").toInt(), 0) << "the corner outside the capsule";
    QTest::mouseMove(ui.window(), QPoint(13, 12));
    ui.settle();
    EXPECT_TRUE(button->property("hovering").toBool());
    EXPECT_NE(capsule->property("color").value<QColor>(), idle);
    ui.clickAt(QPointF(13, 12));
    EXPECT_EQ(button->property("clicks").toInt(), 1);
    QTest::mouseMove(ui.window(), QPoint(200, 200));
    ui.settle();
    EXPECT_FALSE(button->property("hovering").toBool());
    EXPECT_EQ(capsule->property("color").value<QColor>(), idle);
}

// An owner that asks through the confirmation and counts what was performed.
constexpr const char* kConfirmationOwner = R"(
import QtQuick
Item {
    id: owner
    property var pendingRestart: null
    property int performed: 0
    function ask(title, destructive) {
        pendingRestart = { id: Math.random(), title: title, message: "The agent is working.",
                           confirmLabel: "Restart", isDestructive: destructive,
                           perform: function() { owner.performed++ } }
    }
    AgentRestartConfirmation {
        request: owner.pendingRestart
        onDismissed: owner.pendingRestart = null
    }
})";

TEST(AgentRestartConfirmationTest, ConfirmPerformsOnceAndEveryDismissalClears) {
    QmlHarness ui;
    QQuickItem* owner = ui.loadInline(kConfirmationOwner, QSize(600, 400));
    ASSERT_NE(owner, nullptr);
    const auto ask = [&](const QString& title, bool destructive) {
        QMetaObject::invokeMethod(owner, "ask", Q_ARG(QVariant, title), Q_ARG(QVariant, destructive));
        ui.settle();
    };
    const auto shownTitle = [&] {
        QQuickItem* title = ui.find(QStringLiteral("restartConfirmationTitle"));
        return title && title->isVisible() ? title->property("text").toString() : QString();
    };
    const auto pending = [&] { return !owner->property("pendingRestart").isNull(); };

    ask(QStringLiteral("Restart Codex?"), true);
    EXPECT_EQ(shownTitle(), "Restart Codex?");
    ui.click(ui.find(QStringLiteral("restartConfirmationConfirm")));
    EXPECT_EQ(owner->property("performed").toInt(), 1);
    EXPECT_FALSE(pending());
    EXPECT_EQ(shownTitle(), "");

    ask(QStringLiteral("Start a new chat?"), false);
    EXPECT_EQ(shownTitle(), "Start a new chat?") << "a second request is shown";
    ui.click(ui.find(QStringLiteral("restartConfirmationCancel")));
    EXPECT_FALSE(pending());

    ask(QStringLiteral("Switch model?"), false);
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(pending());
    EXPECT_EQ(shownTitle(), "");
    EXPECT_EQ(owner->property("performed").toInt(), 1) << "an answered request never comes back";
}

}  // namespace
}  // namespace qm::composerviewtests
