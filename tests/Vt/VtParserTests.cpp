#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/VtParser.h"

namespace qm {
namespace {

// Writes every action as text, so that a whole stream compares in one string.
class RecordingHandler : public VtParser::Handler {
public:
    std::u32string printed;
    std::vector<std::string> actions;

    void print(const char32_t* codePoints, std::size_t count) override { printed.append(codePoints, count); }
    void execute(std::uint8_t control) override {
        flushText();
        actions.push_back("exec " + std::to_string(control));
    }
    void escapeDispatch(const VtSequence& sequence) override {
        flushText();
        actions.push_back("esc " + describe(sequence));
    }
    void csiDispatch(const VtSequence& sequence) override {
        flushText();
        actions.push_back("csi " + describe(sequence));
    }
    void oscDispatch(std::string_view data, bool endedByBell) override {
        flushText();
        actions.push_back("osc " + std::string(data) + (endedByBell ? " (BEL)" : " (ESC)"));
    }
    void flushText() {
        if (printed.empty()) return;
        std::string text;
        for (char32_t c : printed) text += c < 0x80 ? std::string(1, char(c)) : "U+" + std::to_string(unsigned(c));
        actions.push_back("print " + text);
        printed.clear();
    }

private:
    static std::string describe(const VtSequence& sequence) {
        std::string out;
        if (sequence.leader) out += sequence.leader;
        for (int i = 0; i < sequence.parameterCount; ++i) {
            if (i > 0) out += sequence.isSubParameter(i) ? ":" : ";";
            const int value = sequence.parameters[std::size_t(i)];
            out += value < 0 ? "_" : std::to_string(value);
        }
        for (int i = 0; i < sequence.intermediateCount; ++i) out += sequence.intermediates[std::size_t(i)];
        out += sequence.final;
        return out;
    }
};

std::vector<std::string> parse(std::initializer_list<std::string_view> chunks) {
    RecordingHandler handler;
    VtParser parser(handler);
    for (std::string_view chunk : chunks) parser.feed(chunk.data(), chunk.size());
    handler.flushText();
    return handler.actions;
}

using Actions = std::vector<std::string>;

struct ParseCase {
    const char* name;
    std::string input;
    Actions expected;
};

class ParserTable : public ::testing::TestWithParam<ParseCase> {};
// Case names keep the listed test names short.
[[maybe_unused]] void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ParserTable, Actions) { EXPECT_EQ(parse({GetParam().input}), GetParam().expected); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(VtParserSequences, ParserTable, ::testing::Values(
    ParseCase{"text_and_controls", "ab\r\ncd\x07", {"print ab", "exec 13", "exec 10", "print cd", "exec 7"}},
    ParseCase{"csi_without_parameters", "\x1b[H", {"csi H"}},
    ParseCase{"csi_parameters_and_defaults", "\x1b[;5;H\x1b[12;34r", {"csi _;5;_H", "csi 12;34r"}},
    ParseCase{"csi_sub_parameters", "\x1b[38:2::1:2:3;1m", {"csi 38:2:_:1:2:3;1m"}},
    ParseCase{"csi_leader_and_intermediate", "\x1b[?1049h\x1b[2 q\x1b[!p", {"csi ?1049h", "csi 2 q", "csi !p"}},
    ParseCase{"csi_huge_number_is_capped", "\x1b[99999999999999999999A", {"csi 65535A"}},
    ParseCase{"csi_misplaced_leader_ignored", "\x1b[1?2hx", {"print x"}},
    ParseCase{"csi_parameter_after_intermediate_ignored", "\x1b[ 1qx", {"print x"}},
    ParseCase{"csi_too_many_parameters_dropped", "\x1b[" + std::string(40, ';') + "mx", {"print x"}},
    ParseCase{"csi_control_executes_inside", "\x1b[1\r2H", {"exec 13", "csi 12H"}},
    ParseCase{"csi_cancelled", "\x1b[12\x18x", {"exec 24", "print x"}},
    ParseCase{"csi_restarted_by_escape", "\x1b[12\x1b[3A", {"csi 3A"}},
    ParseCase{"escape_sequences", "\x1b" "7\x1b(0\x1b#8", {"esc 7", "esc (0", "esc #8"}},
    ParseCase{"osc_bell", "\x1b]0;hi there\x07", {"osc 0;hi there (BEL)"}},
    ParseCase{"osc_string_terminator", "\x1b]2;t\x1b\\x", {"osc 2;t (ESC)", "esc \\", "print x"}},
    ParseCase{"osc_keeps_utf8_bytes", "\x1b]2;\xc3\xa9\x07", {"osc 2;\xc3\xa9 (BEL)"}},
    ParseCase{"osc_drops_controls", "\x1b]2;a\nb\x07", {"osc 2;ab (BEL)"}},
    ParseCase{"osc_cancelled", "\x1b]2;t\x18x", {"exec 24", "print x"}},
    ParseCase{"dcs_consumed", "a\x1bP1$qm\x1b\\b", {"print a", "esc \\", "print b"}},
    ParseCase{"apc_pm_sos_consumed", "\x1b_x\x1b\\\x1b^y\x1b\\\x1bXz\x1b\\w", {"esc \\", "esc \\", "esc \\", "print w"}},
    ParseCase{"delete_ignored", "a\x7f" "b", {"print ab"}}
), [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

struct Utf8Case {
    const char* name;
    std::string input;
    std::u32string expected;
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};
// Case names keep the listed test names short.
[[maybe_unused]] void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

TEST_P(Utf8Table, DecodesWithReplacement) {
    RecordingHandler handler;
    VtParser parser(handler);
    parser.feed(GetParam().input.data(), GetParam().input.size());
    EXPECT_EQ(handler.printed, GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(VtUtf8, Utf8Table, ::testing::Values(
    Utf8Case{"two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", U"\u00e9\u20ac\U0001F600"},
    Utf8Case{"lone_continuation", "a\x80" "b", U"a\uFFFDb"},
    Utf8Case{"invalid_lead", "\xff\xfe" "a", U"\uFFFD\uFFFDa"},
    Utf8Case{"overlong_two_bytes", "\xc0\xaf", U"\uFFFD\uFFFD"},
    Utf8Case{"overlong_three_bytes", "\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},
    Utf8Case{"surrogate", "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},
    Utf8Case{"past_last_code_point", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    Utf8Case{"truncated_by_ascii", "\xe2\x82" "a", U"\uFFFDa"},
    Utf8Case{"truncated_by_new_lead", "\xe2\xc3\xa9", U"\uFFFD\u00e9"},
    Utf8Case{"c1_control_not_printed", "a\xc2\x9b" "b", U"ab"}
), [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

TEST(VtParser, CharacterSplitAcrossFeedsArrivesOnceWhole) {
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    for (std::size_t split = 0; split <= text.size(); ++split) {
        RecordingHandler handler;
        VtParser parser(handler);
        parser.feed(text.data(), split);
        const std::size_t printedAfterFirst = handler.printed.size();
        parser.feed(text.data() + split, text.size() - split);
        EXPECT_EQ(handler.printed, U"a\u00e9\u20ac\U0001F600z") << "split at " << split;
        // Nothing half-decoded was printed after the first part.
        EXPECT_EQ(handler.printed.substr(0, printedAfterFirst),
                  std::u32string(U"a\u00e9\u20ac\U0001F600z").substr(0, printedAfterFirst));
        EXPECT_EQ(handler.printed.find(U'\uFFFD'), std::u32string::npos) << "split at " << split;
    }
}

TEST(VtParser, SequencesSplitAcrossFeeds) {
    EXPECT_EQ(parse({"\x1b", "[3", "8;5;1", "m", "\x1b]2;ti", "tle\x1b", "\\"}),
              (Actions{"csi 38;5;1m", "osc 2;title (ESC)", "esc \\"}));
    // Cut after a separator, inside an empty parameter and at a sub-parameter.
    EXPECT_EQ(parse({"\x1b[1;", "2m\x1b[;", ";3", "m\x1b[4", ":", "3m\x1b[12", "345", "6A"}),
              (Actions{"csi 1;2m", "csi _;_;3m", "csi 4:3m", "csi 65535A"}));
}

TEST(VtParser, EscapeInterruptsPartialCharacter) {
    EXPECT_EQ(parse({"a\xe2\x82", "\x1b[m"}), (Actions{"print aU+65533", "csi m"}));
}

TEST(VtParser, LongTextArrivesInOrder) {
    // Longer than the parser's internal print buffer.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += char('a' + i % 26);
    RecordingHandler handler;
    VtParser parser(handler);
    parser.feed(text.data(), text.size());
    ASSERT_EQ(handler.printed.size(), text.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), handler.printed.begin()));
}

}  // namespace
}  // namespace qm
