// Our screen against libvterm's on the same bytes, for what both emulate, and
// against the screens and replies that xterm and tmux give on the same bytes.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vterm.h>

#include "Vt/VtCharacterWidth.h"
#include "Vt/VtEmulator.h"
#include "Vt/VtTestHelpers.h"

namespace qm {
namespace {

class ReferenceTerminal {
public:
    ReferenceTerminal(int columns, int rows) : m_vt(vterm_new(rows, columns)) {
        vterm_set_utf8(m_vt, 1);
        m_screen = vterm_obtain_screen(m_vt);
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }
    ~ReferenceTerminal() { vterm_free(m_vt); }
    ReferenceTerminal(const ReferenceTerminal&) = delete;
    ReferenceTerminal& operator=(const ReferenceTerminal&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell);
        return cell;
    }
    VTermPos cursor() const {
        VTermPos position{};
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &position);
        return position;
    }

private:
    VTerm* m_vt;
    VTermScreen* m_screen = nullptr;
};

std::string describeColor(VtColor color) {
    switch (color.kind()) {
    case VtColor::Kind::defaultColor: return "default";
    case VtColor::Kind::basic:
    case VtColor::Kind::indexed: return "index " + std::to_string(color.index());
    case VtColor::Kind::rgb:
        return "rgb " + std::to_string(color.red()) + "," + std::to_string(color.green()) + "," +
               std::to_string(color.blue());
    }
    return {};
}

std::string describeColor(const VTermColor& color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return "default";
    if (VTERM_COLOR_IS_INDEXED(&color)) return "index " + std::to_string(color.indexed.idx);
    return "rgb " + std::to_string(color.rgb.red) + "," + std::to_string(color.rgb.green) + "," +
           std::to_string(color.rgb.blue);
}

// One line per cell that differs; empty when the screens agree.
std::string differences(const VtScreen& ours, const ReferenceTerminal& reference) {
    std::ostringstream out;
    for (int row = 0; row < ours.rows(); ++row) {
        for (int column = 0; column < ours.columns(); ++column) {
            const VtCell cell = ours.cell(row, column);
            if (cell.isWideTrailer()) continue;
            const VTermScreenCell theirs = reference.cell(row, column);
            const std::u32string ourText = ours.line(row).cellCodePoints(column);
            std::u32string theirText;
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && theirs.chars[i] != 0 && theirs.chars[i] != uint32_t(-1);
                 ++i) {
                theirText.push_back(char32_t(theirs.chars[i]));
            }
            // libvterm keeps the first half of a wide character whose second
            // half was overwritten (and then calls it narrow); xterm blanks it.
            if (theirs.width == 1 && !theirText.empty() && VtCharacterWidth::of(theirText[0]) == 2) continue;
            if (theirs.width == 2 && !theirText.empty() && VtCharacterWidth::of(theirText[0]) != 2) {
                ++column;
                continue;
            }
            const std::string where = QStringLiteral("(%1,%2) ").arg(row).arg(column).toStdString();
            if (ourText != theirText) {
                out << where << "text " << QString::fromStdU32String(ourText).toStdString() << " vs "
                    << QString::fromStdU32String(theirText).toStdString() << "\n";
                continue;
            }
            if (!ourText.empty() && (cell.isWide() ? 2 : 1) != theirs.width) out << where << "width\n";
            // Attributes and colours of blanks are drawn only as background.
            if (ourText.empty()) {
                if (describeColor(cell.background()) != describeColor(theirs.bg, false)) {
                    out << where << "blank background " << describeColor(cell.background()) << " vs "
                        << describeColor(theirs.bg, false) << "\n";
                }
                continue;
            }
            const bool same =
                cell.isBold() == bool(theirs.attrs.bold) && cell.isItalic() == bool(theirs.attrs.italic) &&
                cell.isUnderline() == (theirs.attrs.underline != 0) && cell.isInverse() == bool(theirs.attrs.reverse) &&
                cell.isStrikethrough() == bool(theirs.attrs.strike);
            if (!same) out << where << "attributes\n";
            if (describeColor(cell.foreground()) != describeColor(theirs.fg, true)) {
                out << where << "foreground " << describeColor(cell.foreground()) << " vs "
                    << describeColor(theirs.fg, true) << "\n";
            }
            if (describeColor(cell.background()) != describeColor(theirs.bg, false)) {
                out << where << "background " << describeColor(cell.background()) << " vs "
                    << describeColor(theirs.bg, false) << "\n";
            }
        }
    }
    const VTermPos cursor = reference.cursor();
    if (cursor.row != ours.cursorRow() || cursor.col != ours.cursorColumn()) {
        out << "cursor (" << ours.cursorRow() << "," << ours.cursorColumn() << ") vs (" << cursor.row << ","
            << cursor.col << ")\n";
    }
    return out.str();
}

std::string compare(int columns, int rows, std::string_view input) {
    VtEmulator ours(columns, rows);
    ReferenceTerminal reference(columns, rows);
    test::feed(ours, input);
    reference.feed(input);
    return differences(ours.screen(), reference);
}

struct Size {
    int columns;
    int rows;
};

struct Recording {
    const char* name;
    int columns;
    int rows;
    std::string bytes;
    // The terminal is resized to these sizes in turn after the bytes.
    std::vector<Size> resizes = {};
    // What xterm and tmux show for the bytes: visible rows, scrollback rows
    // and the cursor; with no rows given, libvterm alone is compared.
    std::vector<QString> screen = {};
    std::vector<QString> scrollback = {};
    int cursorRow = 0;
    int cursorColumn = 0;
    // One letter per buffer row, scrollback first: 'w' where the row continues
    // the one above it. Empty: no row does.
    std::string wraps = {};
    QByteArray replies = {};
    // libvterm differs from xterm here; its screen is not compared.
    bool libvtermDiffers = false;
};

class ReferenceRecordings : public ::testing::TestWithParam<Recording> {};
// Case names keep the listed test names short.
[[maybe_unused]] void PrintTo(const Recording& c, std::ostream* os) { *os << c.name; }

TEST_P(ReferenceRecordings, ScreensAgree) {
    const Recording& r = GetParam();
    if (!r.libvtermDiffers) {
        EXPECT_EQ(compare(r.columns, r.rows, r.bytes), "");
    }
    if (r.screen.empty()) return;

    VtEmulator ours(r.columns, r.rows);
    QByteArray replies;
    ours.setReplyHandler([&replies](QByteArrayView bytes) { replies.append(bytes); });
    test::feed(ours, r.bytes);
    for (const Size& size : r.resizes) ours.resize(size.columns, size.rows);
    const VtScreen& screen = ours.screen();
    EXPECT_EQ(test::visibleRows(screen), r.screen);
    std::vector<QString> scrollback;
    for (int row = 0; row < screen.scrollbackLength(); ++row) scrollback.push_back(screen.bufferLine(row).text());
    EXPECT_EQ(scrollback, r.scrollback);
    EXPECT_EQ(screen.cursorRow(), r.cursorRow);
    EXPECT_EQ(screen.cursorColumn(), r.cursorColumn);
    std::string wraps;
    for (int row = 0; row < screen.bufferRowCount(); ++row) wraps += screen.isBufferRowWrapped(row) ? 'w' : '-';
    EXPECT_EQ(wraps, r.wraps.empty() ? std::string(std::size_t(screen.bufferRowCount()), '-') : r.wraps);
    EXPECT_EQ(replies.toStdString(), r.replies.toStdString());
}

const QString thirtyA(30, QLatin1Char('A'));
const QString agentLine =
    u"\u25cf I'll fix the failing test in src/Vt/VtScreen.cpp by keeping soft-wrapped lines whole when the terminal resizes."_qs;
const QString agentNote =
    u"  Reading the resize code first, then the scrollback, and the wrap flags that screen reading uses."_qs;
const std::string agentScreen = agentLine.toStdString() + "\r\n" + agentNote.toStdString() + "\r\n\r\n> ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(VtRecordings, ReferenceRecordings, ::testing::Values(
    Recording{"shell_session", 40, 6,
        "\x1b]0;user@host: ~\x07\x1b[01;32muser@host\x1b[00m:\x1b[01;34m~\x1b[00m$ ls --color\r\n"
        "\x1b[0m\x1b[01;34mbin\x1b[0m  \x1b[01;32mrun.sh\x1b[0m  notes.txt  \x1b[01;31marchive.tar\x1b[0m\r\n"
        "\x1b[01;32muser@host\x1b[00m:\x1b[01;34m~\x1b[00m$ cat long\r\n"
        "a line that is long enough to wrap around the forty columns twice over, at least\r\n"
        "\x1b[01;32muser@host\x1b[00m:\x1b[01;34m~\x1b[00m$ \x07"},
    Recording{"full_screen_editor", 30, 8,
        "\x1b[?1049h\x1b[22;0;0t\x1b[1;8r\x1b[?12h\x1b[?25l\x1b[H\x1b[2J"
        "\x1b[1;1H\x1b[7m  file.txt                    \x1b[m"
        "\x1b[2;1Hfirst line\x1b[3;1Hsecond line\x1b[4;1H\x1b[34m~\x1b[5;1H~\x1b[m"
        "\x1b[2;7r\x1b[7;1H\n\n\x1b[6;1Hinserted\x1b[1;8r"
        "\x1b[8;1H\x1b[1m-- INSERT --\x1b[m\x1b[2;6H\x1b[?25h\x1b[4hXY\x1b[4l\x1b[3;1H\x1b[2P\x1b[4;3H\x1b[3@!"},
    Recording{"agent_composer", 40, 10,
        "\x1b[?2004h\x1b[?1004h\x1b[?25l\x1b[1;1H\x1b[J"
        "\x1b[38;2;215;119;87m\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x95\xae\x1b[39m\r\n"
        "\x1b[2m\xe2\x9d\xaf \x1b[22m\x1b[38;5;246mTry \"fix the tests\"\x1b[39m\r\n"
        "\x1b[38;5;244m? for shortcuts\x1b[39m\x1b[K\r\n"
        "\x1b[3A\x1b[2K\x1b[1G\x1b[1m\xe2\x9d\xaf\x1b[22m hello \xe4\xb8\x96\xe7\x95\x8c\x1b[0K\x1b[?25h"},
    Recording{"scroll_regions_and_status_line", 20, 6,
        "\x1b[1;5r\x1b[6;1H\x1b[44mstatus\x1b[K\x1b[m\x1b[5;1H"
        "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\x1b[r\x1b[1;1H\x1bM\x1bM\x1b[2S\x1b[T"},
    Recording{"colours_everywhere", 24, 4,
        "\x1b[31ma\x1b[32mb\x1b[93mc\x1b[38;5;100md\x1b[48;5;20me\x1b[38;2;10;20;30mf\x1b[48:2::1:2:3mg"
        "\x1b[0;1;3;4;7;9mh\x1b[22;23;24;27;29mi\x1b[39;49mj\x1b[45m\x1b[K\r\n\x1b[42m\x1b[2J\x1b[m"},
    Recording{"tabs_and_erasing", 30, 3,
        "a\tb\tc\r\n\x1b[3g\x1b[5G\x1bH\x1b[12G\x1bH\r\tx\ty\tz\r\n1234567890\x1b[4G\x1b[3X\x1b[1K"},
    Recording{"wide_characters", 7, 3, "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\r\n\xe4\xb8\xad\x1b[1;2Hx\x1b[3;1Habcdef\xe4\xb8\xad"},
    Recording{"origin_mode_and_saves", 20, 6,
        "\x1b[2;5r\x1b[?6h\x1b[1;1Horigin\x1b" "7\x1b[?6l\x1b[1;1Habs\x1b" "8X\x1b[r\x1b[6;6Hb"},
    Recording{"line_drawing", 12, 3, "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B ok"},
    Recording{"insert_delete_lines", 10, 6, "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;5r\x1b[3;1H\x1b[2L\x1b[5;1H\x1b[M\x1b[r"},
    Recording{.name = "deleted_lines_leave_no_history", .columns = 20, .rows = 5,
        .bytes = "1\r\n2\r\n3\r\n4\r\n5\x1b[H\x1b[2M",
        .screen = {"3", "4", "5", "", ""}, .cursorRow = 0, .cursorColumn = 0},
    // libvterm drops a mark that does not follow the character just printed.
    Recording{.name = "combining_mark_after_cursor_movement", .columns = 20, .rows = 5,
        .bytes = "e\x1b[C\xcc\x81|",
        .screen = {u"e \u0301|"_qs, "", "", "", ""}, .cursorRow = 0, .cursorColumn = 3,
        .libvtermDiffers = true},
    // libvterm 0.1.4 cuts rows on resize; current terminals reflow them. The
    // wrap that was pending puts the cursor after the last character.
    Recording{.name = "reflow_narrower", .columns = 30, .rows = 5,
        .bytes = std::string(30, 'A'), .resizes = {{12, 5}},
        .screen = {thirtyA.left(12), thirtyA.left(12), thirtyA.left(6), "", ""}, .cursorRow = 2, .cursorColumn = 6,
        .wraps = "-ww--", .libvtermDiffers = true},
    Recording{.name = "reflow_narrower_and_back", .columns = 30, .rows = 5,
        .bytes = std::string(30, 'A'), .resizes = {{12, 5}, {30, 5}},
        .screen = {thirtyA, "", "", "", ""}, .cursorRow = 0, .cursorColumn = 29, .libvtermDiffers = true},
    // Rows that no longer fit go to scrollback; blank rows below the cursor go first.
    Recording{.name = "reflow_agent_screen_narrower", .columns = 120, .rows = 5,
        .bytes = agentScreen, .resizes = {{70, 5}},
        .screen = {agentLine.mid(70), agentNote.left(70), agentNote.mid(70), "", ">"},
        .scrollback = {agentLine.left(70)}, .cursorRow = 4, .cursorColumn = 2, .wraps = "-w-w--",
        .libvtermDiffers = true},
    Recording{.name = "reflow_agent_screen_narrower_and_back", .columns = 120, .rows = 5,
        .bytes = agentScreen, .resizes = {{70, 5}, {120, 5}},
        .screen = {agentLine, agentNote, "", ">", ""}, .cursorRow = 3, .cursorColumn = 2, .libvtermDiffers = true},
    Recording{.name = "reflow_scrollback_narrower", .columns = 20, .rows = 3,
        .bytes = "0123456789abcdefghijklmno\r\nb\r\nc\r\nd", .resizes = {{10, 3}},
        .screen = {"b", "c", "d"}, .scrollback = {"0123456789", "abcdefghij", "klmno"},
        .cursorRow = 2, .cursorColumn = 1, .wraps = "-ww---", .libvtermDiffers = true},
    Recording{.name = "reflow_scrollback_wider", .columns = 20, .rows = 3,
        .bytes = "0123456789abcdefghijklmno\r\nb\r\nc\r\nd", .resizes = {{25, 3}},
        .screen = {"b", "c", "d"}, .scrollback = {"0123456789abcdefghijklmno"},
        .cursorRow = 2, .cursorColumn = 1, .libvtermDiffers = true},
    // A wide character never splits over two rows.
    Recording{.name = "reflow_keeps_wide_characters_whole", .columns = 6, .rows = 3,
        .bytes = "ab\xe4\xb8\xad\xe6\x96\x87" "cdef", .resizes = {{5, 3}},
        .screen = {u"ab\u4e2d"_qs, u"\u6587cde"_qs, "f"}, .cursorRow = 2, .cursorColumn = 1, .wraps = "-ww",
        .libvtermDiffers = true},
    // The alternate screen is the program's to redraw: cut, not reflowed, and
    // a row cut short is no longer continued by the next.
    Recording{.name = "alternate_screen_not_reflowed", .columns = 20, .rows = 5,
        .bytes = "\x1b[?1049h" + std::string(20, 'A') + "B", .resizes = {{10, 5}},
        .screen = {thirtyA.left(10), "B", "", "", ""}, .cursorRow = 1, .cursorColumn = 1, .libvtermDiffers = true},
    Recording{.name = "colour_queries", .columns = 20, .rows = 5,
        .bytes = "\x1b]11;?\x07\x1b]10;?\x1b\\\x1b]10;?;?\x07",
        .screen = {"", "", "", "", ""},
        .replies = "\x1b]11;rgb:0808/1212/1a1a\x07\x1b]10;rgb:e6e6/eded/f3f3\x1b\\"
                   "\x1b]10;rgb:e6e6/eded/f3f3\x07\x1b]11;rgb:0808/1212/1a1a\x07"},
    Recording{.name = "mode_queries", .columns = 20, .rows = 5,
        .bytes = "\x1b[?2004h\x1b[4h\x1b[?2004$p\x1b[?1$p\x1b[?7$p\x1b[?2026$p\x1b[?1004$p\x1b[4$p\x1b[20$p\x1b[2$p"
                 "\x1b[?1049h\x1b[?1049$p\x1b[?1006$p\x1b[?1000h\x1b[?1000$p\x1b[?1003$p",
        .screen = {"", "", "", "", ""},
        .replies = "\x1b[?2004;1$y\x1b[?1;2$y\x1b[?7;1$y\x1b[?2026;0$y\x1b[?1004;0$y\x1b[4;1$y\x1b[20;2$y\x1b[2;0$y"
                   "\x1b[?1049;1$y\x1b[?1006;2$y\x1b[?1000;1$y\x1b[?1003;2$y"},
    Recording{.name = "version_query", .columns = 20, .rows = 5, .bytes = "\x1b[>q\x1b[>0q",
        .screen = {"", "", "", "", ""},
        .replies = "\x1bP>|Quillmere " QM_PROJECT_VERSION "\x1b\\\x1bP>|Quillmere " QM_PROJECT_VERSION "\x1b\\"},
    // No keyboard protocol beyond the legacy one: xterm stays silent too.
    Recording{.name = "keyboard_protocol_query_unanswered", .columns = 20, .rows = 5, .bytes = "\x1b[?u",
        .screen = {"", "", "", "", ""}},
    Recording{.name = "text_area_size_query", .columns = 20, .rows = 5, .bytes = "ab\x1b[18t",
        .screen = {"ab", "", "", "", ""}, .cursorRow = 0, .cursorColumn = 2, .replies = "\x1b[8;5;20t"}
), [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

// Generated programs: well-formed sequences with random parameters, drawn
// from what both emulators implement.
std::string generateProgram(std::mt19937& random, int columns, int rows, int length) {
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto number = [&](int high) { return std::to_string(pick(0, high)); };
    const char* words[] = {"lorem",
                           "ipsum",
                           "x",
                           "dolor sit",
                           "amet,",
                           "\xe4\xb8\xad\xe6\x96\x87",
                           "\xc3\xa9t\xc3\xa9",
                           "a\xcc\x81",
                           "\xe2\x94\x80\xe2\x94\x80",
                           "0123456789"};
    bool alternate = false;
    bool insert = false;
    bool region = false;
    bool saved = false;
    std::string out;
    // Our own state, to steer clear of the known differences.
    VtEmulator shadow(columns, rows);
    std::size_t fed = 0;
    auto ourState = [&]() -> const VtScreen& {
        shadow.feed(QByteArrayView(out.data() + fed, qsizetype(out.size() - fed)));
        fed = out.size();
        return shadow.screen();
    };
    auto splitsWide = [&](int count) {
        const VtScreen& screen = ourState();
        const int row = screen.cursorRow();
        for (int column :
             {screen.cursorColumn(), screen.cursorColumn() + 1, screen.cursorColumn() + std::max(count, 1)}) {
            if (column < screen.columns() && screen.cell(row, column).isWideTrailer()) return true;
        }
        return false;
    };
    for (int i = 0; i < length; ++i) {
        switch (pick(0, 24)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            const int word = pick(0, 9);
            if (word != 5) {
                out += words[word];
                break;
            }
            // A wide character that ends in the last column leaves the cursor
            // there in xterm, one column to the left in libvterm; and
            // libvterm makes room for one cell only when inserting one.
            for (const char* wide : {"\xe4\xb8\xad", "\xe6\x96\x87"}) {
                const VtScreen& screen = ourState();
                const bool endsAtEdge = !screen.isWrapPending() && screen.cursorColumn() >= columns - 2;
                out += insert || endsAtEdge ? "xy" : wide;
            }
            break;
        }
        case 6: out += "\r\n"; break;
        case 7: out += std::string(1, "\r\n\b\t"[pick(0, 3)]); break;
        case 8: out += "\x1b[" + number(rows + 2) + ";" + number(columns + 2) + "H"; break;
        case 9:
            // Outside a scroll region libvterm stops at the margins, xterm only inside it.
            out += "\x1b[" + number(5) + (region ? "CDG"[pick(0, 2)] : "ABCDEFG"[pick(0, 6)]);
            break;
        case 10:
            // Erasing half of a wide character blanks both halves in the
            // background colour; libvterm leaves the other half's colour. And
            // erasing ends a pending wrap, which libvterm keeps.
            if (!splitsWide(4) && !ourState().isWrapPending()) out += "\x1b[" + number(2) + "JK"[pick(0, 1)];
            break;
        case 11: {
            // libvterm inserts and deletes characters only inside the scroll region.
            const char final = region ? "XLMST"[pick(0, 4)] : "@PXLMST"[pick(0, 6)];
            const int count = pick(0, 4);
            if (splitsWide(count) || ourState().isWrapPending()) break;
            out += "\x1b[" + std::to_string(count) + final;
            // Insert and delete line return the carriage on DEC terminals; libvterm leaves it.
            if (final == 'L' || final == 'M') out += "\r";
            break;
        }
        case 12: {
            // A one-row region is refused; libvterm takes it.
            const int top = pick(1, rows - 1);
            out += "\x1b[" + std::to_string(top) + ";" + std::to_string(pick(top + 1, rows)) + "r";
            region = true;
            break;
        }
        case 13:
            out += "\x1b[r";
            region = false;
            break;
        case 14: {
            // libvterm keeps one saved cursor for both screens, xterm one per
            // screen; and its saved cursor leaves out origin mode.
            // Restoring with nothing saved gives libvterm a zeroed pen.
            const char final = "DEM78"[pick(0, alternate ? 2 : saved ? 4 : 3)];
            if (final == '7') saved = true;
            if (final == '7' || final == '8') out += "\x1b[?6l";
            out += std::string("\x1b") + final;
            break;
        }
        case 15: {
            const char* sgr[] = {"0", "1", "3", "4", "7", "9", "22", "23", "24", "27", "29", "39", "49"};
            out += std::string("\x1b[") + sgr[pick(0, 12)] + "m";
            break;
        }
        case 16:
            out += "\x1b[" + std::to_string(pick(0, 1) ? pick(30, 37) : pick(90, 97)) + ";" +
                   std::to_string(pick(0, 1) ? pick(40, 47) : pick(100, 107)) + "m";
            break;
        case 17:
            out +=
                "\x1b[38;5;" + number(255) + "m\x1b[48;2;" + number(255) + ";" + number(255) + ";" + number(255) + "m";
            break;
        case 18:
            insert = pick(0, 1);
            out += insert ? "\x1b[4h" : "\x1b[4l";
            break;
        case 19:
            if (pick(0, 3)) {
                out += "\x1b[?7h";
            } else {
                // Turning auto-wrap off drops a pending wrap in xterm, not in libvterm.
                if (ourState().isWrapPending()) out += "\r";
                out += "\x1b[?7l";
            }
            break;
        case 20: out += pick(0, 1) ? "\x1b[?6h" : "\x1b[?6l"; break;
        case 21:
            // Only switches: a repeated 1049 saves or restores again in libvterm, not in xterm.
            alternate = !alternate;
            out += alternate ? "\x1b[?6l\x1b[?1049h" : "\x1b[?6l\x1b[?1049l";
            break;
        case 22: out += "\x1b[" + number(columns + 1) + "GdI"[pick(0, 2)]; break;
        case 23: out += pick(0, 1) ? "\x1bH" : "\x1b[" + std::to_string(pick(0, 1) * 3) + "g"; break;
        case 24: out += "\x1b[" + number(3) + "Z"; break;
        }
    }
    return out;
}

TEST(VtReference, GeneratedProgramsAgree) {
    std::mt19937 random(20240611);
    int failures = 0;
    for (int program = 0; program < 300 && failures < 3; ++program) {
        const int columns = std::uniform_int_distribution<int>(8, 40)(random);
        const int rows = std::uniform_int_distribution<int>(3, 12)(random);
        const std::string input = generateProgram(random, columns, rows, 200);
        const std::string diff = compare(columns, rows, input);
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << "program " << program << " (" << columns << "x" << rows << ")\n"
                          << diff.substr(0, 2000)
                          << "\ninput: " << QByteArray::fromStdString(input).toPercentEncoding().toStdString();
        }
    }
}

}  // namespace
}  // namespace qm
