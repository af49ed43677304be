#include <gtest/gtest.h>

#include "UI/Terminal/TerminalTitlePolicy.h"

namespace qm {
namespace {

TEST(TerminalTitlePolicy, ShowsOnlyPlainText) {
    const struct {
        QString reported;
        QString shown;
    } cases[] = {
        {"build: ok", "build: ok"},
        {"  two\tparts\n ", "two parts"},
        {QString::fromUtf8("\x1b[31mred\x07"), "[31mred"},
        // An override would show "gpj.exe" as "exe.jpg".
        {QString::fromUtf8("invoice\u202Egpj.exe"), "invoicegpj.exe"},
        {QString::fromUtf8("a\u2066b\u2069c\u200Fd\u061Ce"), "abcde"},
        {QString::fromUtf8("c1\u0085\u009Bx"), "c1x"},
        {QString::fromUtf8("日本語 ✓"), QString::fromUtf8("日本語 ✓")},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalTitlePolicy::displayTitle(c.reported), c.shown) << c.reported.toStdString();
    }
}

}  // namespace
}  // namespace qm
