#include <gtest/gtest.h>

#include "Platform/Linux/QtClipboard.h"

namespace qm {
namespace {

// Without a GUI application there is no clipboard: nothing is read and nothing is taken.
TEST(QtClipboardTest, WithoutAGuiApplicationItHoldsNothingAndTakesNothing) {
    QtClipboard clipboard;
    const ClipboardContents contents = clipboard.read();
    EXPECT_FALSE(contents.text);
    EXPECT_FALSE(contents.hasImage);
    EXPECT_FALSE(clipboard.setText(QStringLiteral("hello")));
}

}  // namespace
}  // namespace qm
