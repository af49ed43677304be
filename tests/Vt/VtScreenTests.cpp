#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/VtCompactLine.h"
#include "Vt/VtEmulator.h"
#include "Vt/VtTestHelpers.h"

namespace qm {
namespace {

using test::feed;
using test::visibleRows;

struct ScreenCase {
    const char* name;
    int columns;
    int rows;
    std::string input;
    std::vector<QString> expected;
    int cursorRow;
    int cursorColumn;
};

class ScreenTable : public ::testing::TestWithParam<ScreenCase> {};
// Case names keep the listed test names short.
[[maybe_unused]] void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ScreenTable, ProducesExpectedScreen) {
    const ScreenCase& c = GetParam();
    VtEmulator emulator(c.columns, c.rows);
    feed(emulator, c.input);
    EXPECT_EQ(visibleRows(emulator.screen()), c.expected);
    EXPECT_EQ(emulator.screen().cursorRow(), c.cursorRow);
    EXPECT_EQ(emulator.screen().cursorColumn(), c.cursorColumn);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(VtSequences, ScreenTable, ::testing::Values(
    ScreenCase{"text_and_newlines", 10, 3, "ab\r\ncd", {"ab", "cd", ""}, 1, 2},
    ScreenCase{"auto_wrap", 5, 3, "abcdefg", {"abcde", "fg", ""}, 1, 2},
    ScreenCase{"pending_wrap_holds_cursor", 5, 3, "abcde", {"abcde", "", ""}, 0, 4},
    ScreenCase{"pending_wrap_then_newline", 5, 3, "abcde\r\nx", {"abcde", "x", ""}, 1, 1},
    ScreenCase{"wrap_off_overwrites_last", 5, 2, "\x1b[?7labcdefg", {"abcdg", ""}, 0, 4},
    ScreenCase{"line_feed_scrolls", 5, 2, "a\r\nb\r\nc", {"b", "c"}, 1, 1},
    ScreenCase{"cursor_position", 10, 3, "\x1b[2;3Hx", {"", "  x", ""}, 1, 3},
    ScreenCase{"cursor_position_defaults", 10, 3, "abc\x1b[Hx", {"xbc", "", ""}, 0, 1},
    ScreenCase{"cursor_moves_clamp", 10, 3, "\x1b[10B\x1b[20Cx\x1b[99Ay", {"         y", "", "         x"}, 0, 9},
    ScreenCase{"cursor_back_and_forward", 10, 2, "abcdef\x1b[3DX\x1b[1CY", {"abcXeY", ""}, 0, 6},
    ScreenCase{"next_and_previous_line", 10, 3, "ab\x1b[2Ecd\x1b[Fx", {"ab", "x", "cd"}, 1, 1},
    ScreenCase{"column_and_row_absolute", 10, 3, "\x1b[5Gx\x1b[3dy\x1b[2`z", {"    x", "", " z   y"}, 2, 2},
    ScreenCase{"erase_line_right", 10, 2, "abcde\x1b[3G\x1b[K", {"ab", ""}, 0, 2},
    ScreenCase{"erase_line_left", 10, 2, "abcde\x1b[3G\x1b[1K", {"   de", ""}, 0, 2},
    ScreenCase{"erase_line_all", 10, 2, "abcde\x1b[3G\x1b[2K", {"", ""}, 0, 2},
    ScreenCase{"erase_display_below", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J", {"aaa", "b", ""}, 1, 1},
    ScreenCase{"erase_display_above", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[1J", {"", "  b", "ccc"}, 1, 1},
    ScreenCase{"erase_display_all", 10, 3, "aaa\r\nbbb\x1b[2J", {"", "", ""}, 1, 3},
    ScreenCase{"insert_characters", 10, 1, "abcde\x1b[2G\x1b[2@", {"a  bcde"}, 0, 1},
    ScreenCase{"insert_characters_push_off_edge", 5, 1, "abcde\x1b[2G\x1b[2@", {"a  bc"}, 0, 1},
    ScreenCase{"delete_characters", 10, 1, "abcde\x1b[2G\x1b[2P", {"ade"}, 0, 1},
    ScreenCase{"erase_characters", 10, 1, "abcde\x1b[2G\x1b[2X", {"a  de"}, 0, 1},
    ScreenCase{"insert_lines", 5, 4, "a\r\nb\r\nc\r\nd\x1b[2H\x1b[L", {"a", "", "b", "c"}, 1, 0},
    ScreenCase{"delete_lines", 5, 4, "a\r\nb\r\nc\r\nd\x1b[2H\x1b[2M", {"a", "d", "", ""}, 1, 0},
    ScreenCase{"lines_outside_region_untouched", 5, 4, "a\r\nb\r\nc\r\nd\x1b[1;2r\x1b[4H\x1b[L", {"a", "b", "c", "d"}, 3, 0},
    ScreenCase{"scroll_region_line_feed", 5, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3Hx\n", {"a", "x", "", "d"}, 2, 1},
    ScreenCase{"reverse_index_at_top", 5, 3, "a\r\nb\x1b[H\x1bM", {"", "a", "b"}, 0, 0},
    ScreenCase{"scroll_up_and_down", 5, 3, "a\r\nb\r\nc\x1b[S", {"b", "c", ""}, 2, 1},
    ScreenCase{"scroll_down", 5, 3, "a\r\nb\r\nc\x1b[2T", {"", "", "a"}, 2, 1},
    ScreenCase{"text_after_scrolling_goes_to_the_row_shown", 5, 3, "a\r\nb\x1b[Sc\x1b[Td", {"", "b d", " c"}, 1, 3},
    ScreenCase{"origin_mode", 5, 4, "\x1b[2;3r\x1b[?6h\x1b[1;1Hx\x1b[9;1Hy", {"", "x", "y", ""}, 2, 1},
    ScreenCase{"invalid_region_ignored", 5, 3, "\x1b[3;2r\x1b[3Hx\n\n", {"x", "", ""}, 2, 1},
    ScreenCase{"tabs", 20, 1, "a\tb\tc", {"a       b       c"}, 0, 17},
    ScreenCase{"tab_stops_set_and_cleared", 20, 1, "\x1b[3g\x1b[4G\x1bH\r\tx\t", {"   x"}, 0, 19},
    ScreenCase{"forward_and_back_tab", 30, 1, "\x1b[2Ix\x1b[2Zy", {"        y       x"}, 0, 9},
    ScreenCase{"repeat_character", 10, 1, "ab\x1b[3b", {"abbbb"}, 0, 5},
    ScreenCase{"save_restore_cursor", 10, 3, "ab\x1b" "7\x1b[3;3Hx\x1b" "8y", {"aby", "", "  x"}, 0, 3},
    ScreenCase{"save_restore_cursor_csi", 10, 3, "ab\x1b[s\x1b[3;3Hx\x1b[uy", {"aby", "", "  x"}, 0, 3},
    ScreenCase{"insert_mode", 10, 1, "abc\x1b[1G\x1b[4hX", {"Xabc"}, 0, 1},
    ScreenCase{"new_line_mode", 10, 2, "\x1b[20ha\nb", {"a", "b"}, 1, 1},
    ScreenCase{"line_drawing_charset", 10, 1, "\x1b(0qx\x1b(Bq", {"─│q"}, 0, 3},
    ScreenCase{"shift_out_to_g1", 10, 1, "\x1b)0\x0eq\x0fq", {"─q"}, 0, 2},
    ScreenCase{"wide_character", 10, 1, "\xe4\xb8\xad" "a", {"中a"}, 0, 3},
    ScreenCase{"wide_character_wraps_whole", 3, 2, "ab\xe4\xb8\xad", {"ab", "中"}, 1, 2},
    ScreenCase{"overwrite_half_of_wide", 10, 1, "\xe4\xb8\xad\x1b[1Gx", {"x"}, 0, 1},
    ScreenCase{"overwrite_second_half_of_wide", 10, 1, "\xe4\xb8\xad\x1b[2Gx", {" x"}, 0, 2},
    // The wide character is the row's last written cells.
    ScreenCase{"overwrite_half_of_wide_at_row_end", 10, 1, "ab\xe4\xb8\xad\x1b[4Gxy", {"ab xy"}, 0, 5},
    ScreenCase{"combining_mark_joins_cell", 10, 1, "e\xcc\x81x", {"e\u0301x"}, 0, 2},
    ScreenCase{"backspace", 10, 1, "abc\b\bX", {"aXc"}, 0, 2},
    ScreenCase{"backspace_from_pending_wrap", 3, 2, "abc\bX", {"aXc", ""}, 0, 2},
    ScreenCase{"delete_is_ignored", 10, 1, "a\x7f" "b", {"ab"}, 0, 2},
    ScreenCase{"full_reset", 10, 2, "abc\x1b[2;2r\x1b" "c", {"", ""}, 0, 0},
    ScreenCase{"alignment_pattern", 3, 2, "\x1b#8", {"EEE", "EEE"}, 0, 0},
    ScreenCase{"control_inside_sequence", 10, 2, "ab\x1b[\r2Cx", {"abx", ""}, 0, 3},
    ScreenCase{"cancelled_sequence", 10, 1, "a\x1b[3\x18" "b", {"ab"}, 0, 2},
    ScreenCase{"device_control_string_hidden", 10, 1, "a\x1bPq#0;1;2\x1b\\b", {"ab"}, 0, 2},
    ScreenCase{"osc_hidden", 10, 1, "a\x1b]0;title\x07" "b\x1b]2;t\x1b\\c", {"abc"}, 0, 3},
    ScreenCase{"unknown_sequences_hidden", 10, 1, "a\x1b[?1234h\x1b[>4;1m\x1b[?u\x1b[5 qb", {"ab"}, 0, 2}
), [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

struct AttributeCase {
    const char* name;
    std::string input;
    std::uint8_t attributes;
    VtColor foreground;
    VtColor background;
};

class AttributeTable : public ::testing::TestWithParam<AttributeCase> {};
// Case names keep the listed test names short.
[[maybe_unused]] void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

TEST_P(AttributeTable, SetsPenOfPrintedCell) {
    const AttributeCase& c = GetParam();
    VtEmulator emulator(20, 2);
    feed(emulator, c.input + "x");
    const VtCell cell = emulator.screen().cell(0, 0);
    EXPECT_EQ(cell.codePoint(), U'x');
    EXPECT_EQ(cell.attributes(), c.attributes);
    EXPECT_EQ(cell.foreground(), c.foreground);
    EXPECT_EQ(cell.background(), c.background);
}

using namespace VtAttribute;
// clang-format off
INSTANTIATE_TEST_SUITE_P(VtSgr, AttributeTable, ::testing::Values(
    AttributeCase{"plain", "", 0, {}, {}},
    AttributeCase{"bold", "\x1b[1m", bold, {}, {}},
    AttributeCase{"dim", "\x1b[2m", dim, {}, {}},
    AttributeCase{"normal_intensity_clears_both", "\x1b[1;2;22m", 0, {}, {}},
    AttributeCase{"italic_underline_inverse_strike", "\x1b[3;4;7;9m", italic | underline | inverse | strikethrough, {}, {}},
    AttributeCase{"underline_style_none", "\x1b[4m\x1b[4:0m", 0, {}, {}},
    AttributeCase{"underline_curly", "\x1b[4:3m", underline, {}, {}},
    AttributeCase{"attributes_off", "\x1b[1;2;3;4;7;9m\x1b[23;24;27;29m", bold | dim, {}, {}},
    AttributeCase{"reset_empty", "\x1b[1;31m\x1b[m", 0, {}, {}},
    AttributeCase{"basic_colours", "\x1b[31;42m", 0, VtColor::basic(1), VtColor::basic(2)},
    AttributeCase{"bright_colours", "\x1b[91;102m", 0, VtColor::basic(9), VtColor::basic(10)},
    AttributeCase{"palette_colours", "\x1b[38;5;200;48;5;17m", 0, VtColor::indexed(200), VtColor::indexed(17)},
    AttributeCase{"palette_colon", "\x1b[38:5:17m", 0, VtColor::indexed(17), {}},
    AttributeCase{"true_colour", "\x1b[38;2;1;2;3m", 0, VtColor::rgb(1, 2, 3), {}},
    AttributeCase{"true_colour_colon_with_space", "\x1b[38:2::10:20:30m", 0, VtColor::rgb(10, 20, 30), {}},
    AttributeCase{"true_colour_colon_bare", "\x1b[48:2:10:20:30m", 0, {}, VtColor::rgb(10, 20, 30)},
    AttributeCase{"colour_then_attribute", "\x1b[38;5;1;1m", bold, VtColor::indexed(1), {}},
    AttributeCase{"default_colours", "\x1b[31;41m\x1b[39;49m", 0, {}, {}},
    AttributeCase{"out_of_range_palette_ignored", "\x1b[38;5;300m", 0, {}, {}},
    AttributeCase{"truncated_colour_ignored", "\x1b[38;5m", 0, {}, {}},
    AttributeCase{"dim_grey_placeholder", "\x1b[2;38;5;244m", dim, VtColor::indexed(244), {}}
), [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

TEST(VtScreen, ErasingKeepsTheBackgroundColour) {
    VtEmulator emulator(4, 2);
    feed(emulator, "\x1b[44m\x1b[2J");
    EXPECT_EQ(emulator.screen().cell(1, 3).background(), VtColor::basic(4));
    EXPECT_FALSE(emulator.screen().rowHasContent(1));
}

TEST(VtScreen, SoftWrapMarksContinuationRowsOnly) {
    VtEmulator emulator(5, 4);
    feed(emulator, "abcdefgh\r\nij");
    const VtScreen& screen = emulator.screen();
    EXPECT_FALSE(screen.isRowWrapped(0));
    EXPECT_TRUE(screen.isRowWrapped(1));
    EXPECT_FALSE(screen.isRowWrapped(2));
    // A line break stands only where the program wrote one.
    EXPECT_EQ(screen.text({0, 0}, {4, 2}), QStringLiteral("abcdefgh\nij   "));
    EXPECT_EQ(screen.text({0, 0}, {1, 1}), QStringLiteral("abcdefg"));
    EXPECT_EQ(screen.text({0, 1}, {1, 2}), QStringLiteral("fgh\nij"));
    // Clearing the row ends the continuation.
    feed(emulator, "\x1b[2;1H\x1b[2K");
    EXPECT_FALSE(screen.isRowWrapped(1));
}

TEST(VtScreen, ScrollbackKeepsLinesUpToItsLimit) {
    VtEmulator emulator(10, 3, 5);
    for (int i = 0; i < 20; ++i) feed(emulator, "line" + std::to_string(i) + "\r\n");
    const VtScreen& screen = emulator.screen();
    ASSERT_EQ(screen.scrollbackLength(), 5);
    EXPECT_EQ(screen.topVisibleRow(), 5);
    EXPECT_EQ(screen.bufferRowCount(), 8);
    EXPECT_EQ(screen.bufferLine(0).text(), QStringLiteral("line13"));
    EXPECT_EQ(screen.bufferLine(4).text(), QStringLiteral("line17"));
    EXPECT_EQ(screen.rowText(0), QStringLiteral("line18"));
    // Buffer text runs from scrollback into the screen.
    EXPECT_EQ(screen.text({0, 4}, {9, 5}), QStringLiteral("line17\nline18    "));

    feed(emulator, "\x1b[3J");
    EXPECT_EQ(screen.scrollbackLength(), 0);
    EXPECT_EQ(screen.rowText(0), QStringLiteral("line18"));
}

TEST(VtScreen, ScrollbackKeepsWrapFlagAndColours) {
    VtEmulator emulator(4, 2);
    feed(emulator, "\x1b[31mabcdef\r\n\r\n\r\n");
    const VtScreen& screen = emulator.screen();
    ASSERT_EQ(screen.scrollbackLength(), 3);
    EXPECT_FALSE(screen.bufferLine(0).isWrapped());
    EXPECT_TRUE(screen.bufferLine(1).isWrapped());
    EXPECT_EQ(screen.bufferLine(1).cellAt(0).foreground(), VtColor::basic(1));
    EXPECT_EQ(screen.text({0, 0}, {3, 1}), QStringLiteral("abcdef  "));
}

// Every way scrollback stores a row gives back the row that scrolled off.
TEST(VtScreen, ScrollbackGivesBackEveryKindOfRow) {
    std::string manyPens;  // more distinct pens than a row can name a byte each
    for (int column = 0; column < 300; ++column) {
        manyPens += "\x1b[38;2;" + std::to_string(column % 256) + ";" + std::to_string(column / 256) + ";7mx";
    }
    std::string fewPensOften;  // a pen change per cell among a handful of pens
    for (int column = 0; column < 300; ++column) fewPensOften += "\x1b[3" + std::to_string(column % 4) + "my";
    const std::vector<std::string> rows{
        "plain ascii text",
        "\x1b[1;31mbold red\x1b[0m and \x1b[4;48;5;200munderlined\x1b[0m",
        manyPens,
        fewPensOften,
        "box \xe2\x94\x82 caf\xc3\xa9 \xe2\x82\xac",  // two bytes a character
        "wide \xe4\xb8\xad\xe6\x96\x87 and \xf0\x9f\x98\x80",
        "marks e\xcc\x81 a\xcc\x88\xcc\x81",
        "tail\x1b[44m\x1b[K",
        "\x1b[7m\x1b[9m\x1b[2;3;5;8mall attributes",
        "",
    };
    VtEmulator emulator(300, 1);
    const VtScreen& screen = emulator.screen();
    for (const std::string& input : rows) {
        feed(emulator, "\x1b[0m\r\x1b[2K" + input);
        const VtLine original = screen.line(0);
        feed(emulator, "\r\n");
        const VtLine stored = screen.bufferLine(screen.scrollbackLength() - 1);
        for (int column = 0; column < 300; ++column) {
            ASSERT_EQ(stored[column], original[column]) << input << " column " << column;
            ASSERT_EQ(stored.cellText(column), original.cellText(column)) << input << " column " << column;
        }
    }
}

// Rows of every size pass through a small limit in order, their combining
// marks with them.
TEST(VtScreen, ScrollbackTrimsOldestRowsInOrder) {
    VtEmulator emulator(200, 2, 300);
    const auto lineText = [](int i) {
        return "row " + std::to_string(i) + std::string(std::size_t(i * 37 % 190), char('a' + i % 26)) + "e\xcc\x81";
    };
    for (int i = 0; i < 5000; ++i) feed(emulator, "\x1b[3" + std::to_string(i % 8) + "m" + lineText(i) + "\r\n");
    const VtScreen& screen = emulator.screen();
    ASSERT_EQ(screen.scrollbackLength(), 300);
    for (int row = 0; row < 300; ++row) {
        const int i = 5000 - 1 - 300 + row;
        ASSERT_EQ(screen.bufferLine(row).text(), QString::fromUtf8(lineText(i))) << row;
        ASSERT_EQ(screen.bufferLine(row).cellAt(0).foreground(), VtColor::basic(std::uint8_t(i % 8)));
    }
    // Shrinking the limit keeps the newest rows.
    feed(emulator, "\x1b[H\x1b[2J");
    emulator.resize(200, 12);
    EXPECT_EQ(screen.scrollbackLength(), 290);
}

// Laying the buffer out again in a new width gives what writing the same
// text in that width gives, cell for cell.
TEST(VtScreen, ReflowMatchesWritingAtTheNewWidth) {
    std::mt19937 random(11);
    std::string input;
    for (int line = 0; line < 400; ++line) {
        const int words = std::uniform_int_distribution<int>(0, 60)(random);
        for (int word = 0; word < words; ++word) {
            if (word % 3 == 0) input += "\x1b[3" + std::to_string(word % 8) + "m";
            input += (word % 7 == 0 ? "\xe2\x94\x82w" : "word") + std::to_string(word) + " ";
            if (word % 3 == 2) input += "\x1b[0m";
        }
        input += "\x1b[0m\r\n";
    }
    for (const auto& [from, to] : {std::pair{200, 120}, std::pair{120, 200}, std::pair{90, 37}, std::pair{37, 161}}) {
        VtEmulator reflowed(from, 30);
        feed(reflowed, input);
        reflowed.resize(to, 30);
        VtEmulator written(to, 30);
        feed(written, input);
        const VtScreen& a = reflowed.screen();
        const VtScreen& b = written.screen();
        ASSERT_EQ(a.bufferRowCount(), b.bufferRowCount()) << from << " to " << to;
        for (int row = 0; row < a.bufferRowCount(); ++row) {
            const VtLine left = a.bufferLine(row);
            const VtLine right = b.bufferLine(row);
            ASSERT_EQ(left.isWrapped(), right.isWrapped()) << from << " to " << to << " row " << row;
            for (int column = 0; column < to; ++column) {
                ASSERT_EQ(left[column], right[column])
                    << from << " to " << to << " row " << row << " column " << column;
            }
        }
    }
}

TEST(VtScreen, AlternateScreenKeepsPrimaryAndCursor) {
    VtEmulator emulator(10, 3);
    feed(emulator, "one\r\ntwo\r\nthree\r\nfour");
    const VtScreen& screen = emulator.screen();
    const int scrollback = screen.scrollbackLength();
    ASSERT_EQ(scrollback, 1);

    feed(emulator, "\x1b[?1049h");
    EXPECT_TRUE(screen.isAlternateScreen());
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"", "", ""}));
    EXPECT_EQ(screen.scrollbackLength(), 0);
    EXPECT_EQ(screen.topVisibleRow(), 0);
    // Full-screen programs scroll without filling the primary scrollback.
    feed(emulator, "\x1b[Hfull\r\n\r\n\r\n\r\nscreen\x1b[1;1H");

    feed(emulator, "\x1b[?1049l");
    EXPECT_FALSE(screen.isAlternateScreen());
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"two", "three", "four"}));
    EXPECT_EQ(screen.scrollbackLength(), scrollback);
    EXPECT_EQ(screen.cursorRow(), 2);
    EXPECT_EQ(screen.cursorColumn(), 4);

    // 1047 clears the alternate screen on the way out; 47 does not.
    feed(emulator, "\x1b[?47hkept\x1b[?47l\x1b[?47h");
    EXPECT_EQ(screen.rowText(2), QStringLiteral("screkept"));
    feed(emulator, "\x1b[?47l\x1b[?1047h\x1b[?1047l\x1b[?47h");
    EXPECT_EQ(screen.rowText(2), QString());
}

// The alternate screen's rows are made when it is first entered: at the size the screen
// has then, after resizes that came before, and on the next resize after it.
TEST(VtScreen, AlternateScreenFirstEnteredAfterResizesTakesTheScreensSize) {
    VtEmulator emulator(10, 3);
    const VtScreen& screen = emulator.screen();
    feed(emulator, "prompt");
    emulator.resize(6, 4);
    emulator.resize(7, 4);

    feed(emulator, "\x1b[?1049h\x1b[4;1Habcdefg");
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"", "", "", "abcdefg"}));
    EXPECT_EQ(screen.cursorRow(), 3);

    emulator.resize(4, 2);
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"", "abcd"}));
    feed(emulator, "\x1b[?1049l");
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"prom", "pt"}));
}

TEST(VtScreen, ModesAreReadable) {
    VtEmulator emulator(10, 3);
    const VtModes& modes = emulator.screen().modes();
    EXPECT_EQ(modes, VtModes{});

    feed(emulator, "\x1b[?2004h\x1b[?1h\x1b[?25l\x1b=\x1b[?1002h\x1b[?1006h");
    EXPECT_TRUE(modes.bracketedPaste);
    EXPECT_TRUE(modes.applicationCursorKeys);
    EXPECT_TRUE(modes.applicationKeypad);
    EXPECT_FALSE(modes.cursorVisible);
    EXPECT_EQ(modes.mouseTracking, VtMouseTracking::buttonEvent);
    EXPECT_EQ(modes.mouseEncoding, VtMouseEncoding::sgr);

    feed(emulator, "\x1b[?1003h");
    EXPECT_EQ(modes.mouseTracking, VtMouseTracking::anyEvent);
    feed(emulator, "\x1b[?1000;1006l");
    EXPECT_EQ(modes.mouseTracking, VtMouseTracking::off);
    EXPECT_EQ(modes.mouseEncoding, VtMouseEncoding::x10);
    feed(emulator, "\x1b[?9h");
    EXPECT_EQ(modes.mouseTracking, VtMouseTracking::x10);

    feed(emulator, "\x1b[?2004l\x1b[?1l\x1b[?25h\x1b>\x1b[?9l");
    EXPECT_EQ(modes, VtModes{});

    feed(emulator,
         "\x1b[?2004h\x1b"
         "c");
    EXPECT_FALSE(modes.bracketedPaste);
}

TEST(VtEmulator, AnswersStatusAndAttributeRequestsAfterTheChunk) {
    VtEmulator emulator(20, 5);
    QByteArray replies;
    int replyCalls = 0;
    emulator.setReplyHandler([&](QByteArrayView bytes) {
        replies.append(bytes);
        ++replyCalls;
    });
    feed(emulator, "\x1b[3;7H\x1b[6n\x1b[5n\x1b[c\x1b[>c\x1b[1c");
    EXPECT_EQ(replies, QByteArray("\x1b[3;7R\x1b[0n\x1b[?1;2c\x1b[>1;10;0c"));
    EXPECT_EQ(replyCalls, 1);

    // In origin mode the position counts from the region's top.
    replies.clear();
    feed(emulator, "\x1b[2;4r\x1b[?6h\x1b[2;1H\x1b[6n");
    EXPECT_EQ(replies, QByteArray("\x1b[2;1R"));
}

TEST(VtEmulator, ReportsTitlesAndWorkingDirectory) {
    VtEmulator emulator(20, 5);
    std::vector<QString> titles;
    std::vector<QString> directories;
    emulator.setTitleHandler([&](const QString& title) { titles.push_back(title); });
    emulator.setWorkingDirectoryHandler([&](const QString& directory) { directories.push_back(directory); });

    feed(emulator, "\x1b]0;first\x07\x1b]2;caf\xc3\xa9\x1b\\\x1b]2;caf\xc3\xa9\x07");
    feed(emulator, "\x1b]7;file://host/tmp/x\x07\x1b]1;icon only\x07");
    EXPECT_EQ(titles, (std::vector<QString>{"first", u"café"_qs, u"café"_qs}));
    EXPECT_EQ(directories, (std::vector<QString>{"file://host/tmp/x"}));
    EXPECT_EQ(emulator.title(), u"café"_qs);
    EXPECT_EQ(emulator.workingDirectory(), QStringLiteral("file://host/tmp/x"));

    // A title split over two chunks arrives once, whole; a cancelled one never.
    feed(emulator, "\x1b]2;spl");
    EXPECT_EQ(titles.size(), 3u);
    feed(emulator, "it\x07\x1b]2;gone\x18");
    EXPECT_EQ(titles.back(), QStringLiteral("split"));
    EXPECT_EQ(titles.size(), 4u);

    // Titles past the length limit are dropped whole rather than cut.
    feed(emulator, "\x1b]2;" + std::string(VtParser::maxOscLength + 1, 'x') + "\x07");
    EXPECT_EQ(titles.size(), 4u);
}

TEST(VtEmulator, HandlerMayDestroyTheEmulator) {
    auto emulator = std::make_unique<VtEmulator>(10, 2);
    int titles = 0;
    emulator->setTitleHandler([&](const QString&) {
        ++titles;
        emulator.reset();
    });
    feed(*emulator, "\x1b]2;a\x07\x1b]2;b\x07");
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(emulator, nullptr);
}

TEST(VtEmulator, ResetReturnsToInitialState) {
    VtEmulator emulator(10, 2);
    feed(emulator, "\x1b]2;t\x07\x1b[?2004h\x1b[31ma\r\nb\r\nc\r\n\x1b[?1049h");
    emulator.reset();
    const VtScreen& screen = emulator.screen();
    EXPECT_EQ(screen.scrollbackLength(), 0);
    EXPECT_FALSE(screen.isAlternateScreen());
    EXPECT_EQ(screen.modes(), VtModes{});
    EXPECT_EQ(screen.pen(), VtPen{});
    EXPECT_TRUE(emulator.title().isEmpty());
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"", ""}));
}

TEST(VtScreen, ResizeKeepsContentAndCursor) {
    VtEmulator emulator(10, 4);
    feed(emulator, "one\r\ntwo\r\nthree\r\nfour");
    const VtScreen& screen = emulator.screen();

    // Shrinking rewraps the rows and pushes those above the cursor into
    // scrollback; the cursor stays behind the last character.
    emulator.resize(3, 2);
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"fou", "r"}));
    EXPECT_EQ(screen.scrollbackLength(), 4);
    EXPECT_EQ(screen.bufferLine(2).text(), QStringLiteral("thr"));
    EXPECT_TRUE(screen.isBufferRowWrapped(3));
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 1);

    // Growing brings them back whole.
    emulator.resize(10, 4);
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"one", "two", "three", "four"}));
    EXPECT_EQ(screen.scrollbackLength(), 0);
    EXPECT_EQ(screen.cursorRow(), 3);
    EXPECT_EQ(screen.cursorColumn(), 4);

    // Blank rows below the cursor go before any text does.
    feed(emulator, "\x1b[2J\x1b[Hx");
    emulator.resize(10, 2);
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"x", ""}));
    EXPECT_EQ(screen.scrollbackLength(), 0);
}

// The buffer's text as the program wrote it: a line break only where it wrote
// one, trailing blanks and trailing empty lines left out.
QStringList writtenLines(const VtScreen& screen) {
    QStringList lines =
        screen.text({0, 0}, {screen.columns() - 1, screen.bufferRowCount() - 1}).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

TEST(VtScreen, ReflowKeepsEveryLineThroughResizes) {
    std::mt19937 random(5);
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* words[] = {"reflow", "keeps", "a", "line", "whole,", "caf\xc3\xa9", "e\xcc\x81", "\x1b[31mred\x1b[m",
                           "--"};
    for (int round = 0; round < 20; ++round) {
        VtEmulator emulator(pick(5, 60), pick(2, 12));
        std::string input;
        for (int i = 0; i < 400; ++i) {
            input += pick(0, 9) == 0 ? std::string("\r\n") : std::string(words[pick(0, 8)]) + " ";
        }
        feed(emulator, input);
        const VtScreen& screen = emulator.screen();
        const QStringList written = writtenLines(screen);
        for (int step = 0; step < 8; ++step) {
            emulator.resize(pick(1, 70), pick(1, 14));
            ASSERT_EQ(writtenLines(screen), written) << "round " << round << " step " << step;
            for (int row = 0; row < screen.bufferRowCount(); ++row) {
                ASSERT_EQ(screen.bufferLine(row).size(), screen.columns());
            }
        }
    }
}

struct PendingWrapCase {
    const char* name;
    std::string before;  // leaves the cursor on the last column with the wrap pending
    int columns;
    int rows;
    std::string after;
    std::vector<QString> expected;
    int cursorRow;
    int cursorColumn;
};

class PendingWrapResize : public ::testing::TestWithParam<PendingWrapCase> {};
[[maybe_unused]] void PrintTo(const PendingWrapCase& c, std::ostream* os) { *os << c.name; }

// A character printed after a resize keeps the last one of the row that was
// full: the reflowed screen puts it after that character; the alternate
// screen, which is cut, on the same row once wider (as libvterm does) and on
// the next row otherwise (as xterm does).
TEST_P(PendingWrapResize, NextCharacterKeepsTheLastOne) {
    const PendingWrapCase& c = GetParam();
    VtEmulator emulator(5, 3);
    feed(emulator, c.before);
    ASSERT_TRUE(emulator.screen().isWrapPending());
    emulator.resize(c.columns, c.rows);
    feed(emulator, c.after);
    EXPECT_EQ(visibleRows(emulator.screen()), c.expected);
    EXPECT_EQ(emulator.screen().cursorRow(), c.cursorRow);
    EXPECT_EQ(emulator.screen().cursorColumn(), c.cursorColumn);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(VtResize, PendingWrapResize, ::testing::Values(
    PendingWrapCase{"wider", "01234", 8, 3, "X", {"01234X", "", ""}, 0, 6},
    PendingWrapCase{"narrower", "01234", 3, 3, "X", {"012", "34X", ""}, 1, 2},
    PendingWrapCase{"narrower_to_a_full_row", "01234", 1, 3, "X", {"3", "4", "X"}, 2, 0},
    PendingWrapCase{"taller", "01234", 5, 5, "X", {"01234", "X", "", "", ""}, 1, 1},
    PendingWrapCase{"shorter", "a\r\nb\r\n01234", 5, 2, "X", {"01234", "X"}, 1, 1},
    PendingWrapCase{"saved_cursor_wider", "01234\x1b" "7", 8, 3, "\x1b[H\x1b" "8X", {"01234X", "", ""}, 0, 6},
    PendingWrapCase{"alternate_wider", "\x1b[?1049h01234", 8, 3, "X", {"01234X", "", ""}, 0, 6},
    PendingWrapCase{"alternate_narrower", "\x1b[?1049h01234", 3, 3, "X", {"012", "X", ""}, 1, 1},
    PendingWrapCase{"alternate_taller", "\x1b[?1049h01234", 5, 4, "X", {"01234", "X", "", ""}, 1, 1}
), [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

// A cursor or saved cursor parked right of a row's text does not add a row of
// its own when the screen narrows: a line written there later would join the
// line above it once the screen widens again.
TEST(VtScreen, ParkedCursorsAddNoRowsWhenNarrowing) {
    VtEmulator emulator(10, 6);
    const VtScreen& screen = emulator.screen();
    // The saved cursor on a blank row, the cursor far right of a short line.
    feed(emulator,
         "\x1b[4;9H\x1b"
         "7\x1b[1;1Hab\x1b[8G");
    emulator.resize(5, 6);
    EXPECT_EQ(screen.cursorRow(), 0);
    EXPECT_EQ(screen.cursorColumn(), 4);
    feed(emulator, "\rA\r\nB\r\nC\r\nD\r\nE");
    emulator.resize(10, 6);
    EXPECT_EQ(visibleRows(screen), (std::vector<QString>{"Ab", "B", "C", "D", "E", ""}));
    for (int row = 0; row < screen.bufferRowCount(); ++row) EXPECT_FALSE(screen.isBufferRowWrapped(row)) << row;
}

// Random programs write lines, park the cursor and the saved cursor on blank
// rows, and go on writing while the screen is narrower; widened again, the
// screen holds each line they wrote as one line.
TEST(VtScreen, ResizeRoundTripsKeepOneLinePerLine) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&random](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        int columns = pick(2, 30);
        VtEmulator emulator(columns, pick(2, 10));
        const VtScreen& screen = emulator.screen();
        QStringList expected{QString()};
        bool parked = false;
        const auto write = [&](int steps) {
            for (int step = 0; step < steps; ++step) {
                const int choice = pick(0, 9);
                const bool lineEmpty = expected.last().isEmpty() && screen.cursorColumn() == 0 && !parked;
                if (choice == 0) {
                    feed(emulator, "\r\n");
                    expected.append(QString());
                    parked = false;
                } else if (choice == 1 && lineEmpty) {
                    // The saved cursor somewhere on the screen, then back.
                    const int row = screen.cursorRow();
                    feed(emulator, "\x1b[" + std::to_string(pick(1, screen.rows())) + ";" +
                                       std::to_string(pick(1, screen.columns())) +
                                       "H\x1b"
                                       "7\x1b[" +
                                       std::to_string(row + 1) + ";1H");
                } else if (choice == 2 && lineEmpty) {
                    // The cursor right of a blank line, back at its start before writing.
                    feed(emulator, "\x1b[" + std::to_string(pick(1, screen.columns())) + "C");
                    parked = true;
                } else {
                    if (parked) feed(emulator, "\r");
                    parked = false;
                    const std::string word(std::size_t(pick(1, 12)), char('a' + pick(0, 25)));
                    feed(emulator, word);
                    expected.last() += QString::fromStdString(word);
                }
            }
        };
        write(pick(0, 40));
        for (int trip = 0; trip < 3; ++trip) {
            const int narrower = pick(1, columns);
            emulator.resize(narrower, pick(1, 10));
            write(pick(0, 40));
            columns = pick(narrower, 40);
            emulator.resize(columns, pick(1, 10));
            QStringList lines = expected;
            while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
            ASSERT_EQ(writtenLines(screen), lines) << "seed " << seed << " trip " << trip;
        }
    }
}

TEST(VtScreen, RowBackFromScrollbackKeepsWideCharactersWhole) {
    VtEmulator emulator(6, 2);
    feed(emulator, "\xe4\xb8\xad\xe6\x96\x87\r\na\r\nb");
    ASSERT_EQ(emulator.screen().scrollbackLength(), 1);
    emulator.resize(6, 3);
    ASSERT_EQ(emulator.screen().rowText(0), QStringLiteral("中文"));
    // Over the second half of the first character and the first of the second.
    feed(emulator, "\x1b[1;2Hxy");
    EXPECT_EQ(emulator.screen().rowText(0), QStringLiteral(" xy"));
    EXPECT_FALSE(emulator.screen().cell(0, 3).isWideTrailer());
}

TEST(VtScreen, ResizeCutsWideCharacterAtTheEdge) {
    // The alternate screen is cut, not reflowed.
    VtEmulator emulator(4, 1);
    feed(emulator,
         "\x1b[?1049ha\xe4\xb8\xad"
         "b");
    emulator.resize(2, 1);
    EXPECT_EQ(emulator.screen().rowText(0), QStringLiteral("a"));
    EXPECT_FALSE(emulator.screen().cell(0, 1).isWide());
}

TEST(VtScreen, WideAndCombiningCells) {
    VtEmulator emulator(10, 1);
    feed(emulator,
         "\xe4\xb8\xad"
         "e\xcc\x81\xf0\x9f\x98\x80");
    const VtScreen& screen = emulator.screen();
    EXPECT_TRUE(screen.cell(0, 0).isWide());
    EXPECT_TRUE(screen.cell(0, 1).isWideTrailer());
    EXPECT_EQ(screen.cellText(0, 0), u"中"_qs);
    EXPECT_EQ(screen.cellText(0, 1), QString());
    EXPECT_EQ(screen.cellText(0, 2), u"e\u0301"_qs);
    EXPECT_TRUE(screen.cell(0, 3).isWide());  // emoji
    EXPECT_EQ(screen.cursorColumn(), 5);
}

struct MouseCase {
    const char* name;
    std::string modes;
    VtMouseEvent event;
    QByteArray expected;
};

class MouseTable : public ::testing::TestWithParam<MouseCase> {};
// Case names keep the listed test names short.
[[maybe_unused]] void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

TEST_P(MouseTable, EncodesReport) {
    const MouseCase& c = GetParam();
    VtEmulator emulator(300, 50);
    feed(emulator, c.modes);
    EXPECT_EQ(emulator.mouseReport(c.event), c.expected);
}

using Kind = VtMouseEvent::Kind;
using Button = VtMouseEvent::Button;
// clang-format off
INSTANTIATE_TEST_SUITE_P(VtMouseReports, MouseTable, ::testing::Values(
    MouseCase{"off", "", {Kind::press, Button::left, 0, 0}, {}},
    MouseCase{"normal_press", "\x1b[?1000h", {Kind::press, Button::left, 2, 4}, "\x1b[M #%"},
    MouseCase{"normal_release", "\x1b[?1000h", {Kind::release, Button::right, 0, 0}, "\x1b[M#!!"},
    MouseCase{"normal_no_motion", "\x1b[?1000h", {Kind::motion, Button::left, 0, 0}, {}},
    MouseCase{"button_motion", "\x1b[?1002h", {Kind::motion, Button::left, 0, 0}, "\x1b[M@!!"},
    MouseCase{"button_no_bare_motion", "\x1b[?1002h", {Kind::motion, Button::none, 0, 0}, {}},
    MouseCase{"any_bare_motion", "\x1b[?1003h", {Kind::motion, Button::none, 0, 0}, "\x1b[MC!!"},
    MouseCase{"x10_press_only", "\x1b[?9h", {Kind::release, Button::left, 0, 0}, {}},
    MouseCase{"x10_no_modifiers", "\x1b[?9h", {Kind::press, Button::left, 0, 0, true, true, true}, "\x1b[M !!"},
    MouseCase{"sgr_wheel_up", "\x1b[?1000h\x1b[?1006h", {Kind::press, Button::wheelUp, 9, 19}, "\x1b[<64;10;20M"},
    MouseCase{"sgr_wheel_down_modifiers", "\x1b[?1000h\x1b[?1006h", {Kind::press, Button::wheelDown, 0, 0, true, true, true}, "\x1b[<93;1;1M"},
    MouseCase{"sgr_release_keeps_button", "\x1b[?1000h\x1b[?1006h", {Kind::release, Button::right, 0, 0}, "\x1b[<2;1;1m"},
    MouseCase{"sgr_large_cell", "\x1b[?1000h\x1b[?1006h", {Kind::press, Button::left, 299, 49}, "\x1b[<0;300;50M"},
    MouseCase{"x10_cell_out_of_reach", "\x1b[?1000h", {Kind::press, Button::left, 299, 0}, {}},
    MouseCase{"utf8_large_cell", "\x1b[?1000h\x1b[?1005h", {Kind::press, Button::left, 299, 0}, "\x1b[M \xc5\x8c!"},
    MouseCase{"urxvt", "\x1b[?1000h\x1b[?1015h", {Kind::press, Button::left, 4, 5}, "\x1b[32;5;6M"},
    MouseCase{"wheel_has_no_release", "\x1b[?1000h\x1b[?1006h", {Kind::release, Button::wheelUp, 0, 0}, {}},
    MouseCase{"cell_clamped_to_screen", "\x1b[?1000h\x1b[?1006h", {Kind::press, Button::left, 999, -3}, "\x1b[<0;300;1M"}
), [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(VtCompactLine, KeepsEveryCellOfTheRow) {
    // Few pen changes (stored by runs), a pen per cell (stored cell by cell),
    // wide characters, combining marks and a coloured blank tail.
    const std::vector<std::string> rows{
        "plain \x1b[1;31mbold red\x1b[0m \x1b[2mdim\x1b[22m tail",
        "\x1b[31ma\x1b[32mb\x1b[33mc\x1b[34md\x1b[35me\x1b[36mf\x1b[38;2;1;2;3mg\x1b[48;5;9mh",
        "\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 \xf0\x9f\x98\x80",
        "x\x1b[44m\x1b[K",
        "",
    };
    for (const std::string& input : rows) {
        VtEmulator emulator(20, 1);
        test::feed(emulator, input);
        const VtLine& original = emulator.screen().line(0);
        const VtLine copy = VtCompactLine(original).expand(20);
        for (int column = 0; column < 20; ++column) {
            EXPECT_EQ(copy[column], original[column]) << input << " column " << column;
            EXPECT_EQ(copy.cellText(column), original.cellText(column)) << input << " column " << column;
        }
    }
}

TEST(VtCompactLine, NarrowerExpansionCutsWideCharacter) {
    VtEmulator emulator(10, 1);
    test::feed(emulator, "ab\xe4\xb8\xad");
    const VtLine narrow = VtCompactLine(emulator.screen().line(0)).expand(3);
    EXPECT_EQ(narrow.text(), QStringLiteral("ab"));
    EXPECT_FALSE(narrow[2].isWide());
}

}  // namespace
}  // namespace qm
