#include <gtest/gtest.h>

#include <QQuickItem>

#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

QString typedTranscriptLines(int from, int to) {
    QStringList lines;
    for (int i = from; i < to; ++i) lines.append(QStringLiteral("line %1").arg(i));
    return lines.join(QLatin1Char('\n'));
}

class TypedTranscriptTextViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ui.loadInline("import QtQuick\n"
                                "TypedTranscriptTextView { objectName: \"view\"; width: 300; height: 120 }"),
                  nullptr);
        view = ui.find(QStringLiteral("view"));
        area = ui.find(QStringLiteral("typedTranscriptText"));
        flick = view->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(area, nullptr);
        ASSERT_NE(flick, nullptr);
    }

    void show(const QString& text) {
        view->setProperty("text", text);
        ui.settle();
    }
    double contentY() const { return flick->property("contentY").toDouble(); }
    double bottomY() const { return flick->property("contentHeight").toDouble() - flick->height(); }
    void select(int start, int end) { QMetaObject::invokeMethod(area, "select", Q_ARG(int, start), Q_ARG(int, end)); }
    std::pair<int, int> selection() const {
        return {area->property("selectionStart").toInt(), area->property("selectionEnd").toInt()};
    }

    QmlHarness ui;
    QQuickItem* view = nullptr;
    QQuickItem* area = nullptr;
    QQuickItem* flick = nullptr;
};

TEST_F(TypedTranscriptTextViewFixture, AReaderAtTheEndFollowsNewText) {
    show(typedTranscriptLines(0, 30));
    EXPECT_EQ(area->property("text").toString(), typedTranscriptLines(0, 30));
    ASSERT_GT(bottomY(), 0);
    EXPECT_NEAR(contentY(), bottomY(), 1);
    show(typedTranscriptLines(0, 60));
    EXPECT_NEAR(contentY(), bottomY(), 1);
}

TEST_F(TypedTranscriptTextViewFixture, AReaderWhoScrolledUpOrSelectedKeepsThePlace) {
    show(typedTranscriptLines(0, 30));
    flick->setProperty("contentY", 0.0);
    select(5, 9);
    show(typedTranscriptLines(0, 60));
    EXPECT_EQ(contentY(), 0.0);
    EXPECT_EQ(selection(), std::make_pair(5, 9));

    // A selection past the end of a shorter text is clamped to it.
    const QString shorter = QStringLiteral("short");
    select(3, 40);
    show(shorter);
    EXPECT_EQ(selection(), std::make_pair(3, 5));
}

}  // namespace
}  // namespace qm
