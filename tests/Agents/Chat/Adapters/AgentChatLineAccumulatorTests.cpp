#include <gtest/gtest.h>

#include <vector>

#include <QByteArray>
#include <QList>

#include "Agents/Chat/Adapters/AgentChatLineAccumulator.h"
#include "Agents/Chat/Adapters/AgentChatProcessLimits.h"

namespace qm::agentchatlineaccumulatortests {
namespace {

// Chunks fed in order, the last one the end of the stream; the lines each yields.
TEST(AgentChatLineAccumulator, FramesChunksIntoLines) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<QList<QByteArray>> lines;
    };
    const Case cases[] = {
        {"a line across chunks", {"ab", "c\nd", ""}, {{}, {"abc"}, {"d"}}},
        {"empty lines", {"\n\n\n", ""}, {{}, {}}},
        {"carriage return kept", {"one\r\ntwo\n", ""}, {{"one\r", "two"}, {}}},
        {"split character", {"caf\xC3", "\xA9\n", ""}, {{}, {"caf\xC3\xA9"}, {}}},
        // Decoded by the reader, which sees them as U+FFFD.
        {"invalid bytes handed on as they are",
         {"a\xFF"
          "b\n",
          ""},
         {{"a\xFF"
           "b"},
          {}}},
        {"end with nothing buffered", {"x\n", ""}, {{"x"}, {}}},
        {"several lines in one chunk", {"1\n2\n3", "\n"}, {{"1", "2"}, {"3"}}},
        {"a long line is never cut", {QByteArray(1 << 20, 'z'), "\n"}, {{}, {QByteArray(1 << 20, 'z')}}},
    };
    for (const auto& c : cases) {
        AgentChatLineAccumulator accumulator(AgentChatProcessLimits().maximumLineBytes);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const bool last = i + 1 == c.chunks.size() && c.chunks[i].isEmpty();
            EXPECT_EQ(accumulator.consume(c.chunks[i], last), c.lines[i]) << c.name << " chunk " << i;
        }
        EXPECT_FALSE(accumulator.overflowed()) << c.name;
    }
}

// With a maximum of 8 bytes a line: the lines each chunk yields, and whether the
// accumulator ends spent.
TEST(AgentChatLineAccumulator, ALineLongerThanTheMaximumSpendsIt) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<QList<QByteArray>> lines;
        bool overflowed;
    };
    const Case cases[] = {
        {"exactly the maximum",
         {"12345678\n", "1234", "5678\n", "12345678", ""},
         {{"12345678"}, {}, {"12345678"}, {}, {"12345678"}},
         false},
        {"the carriage return counts", {"1234567\r\n", "1234567\r\r\n"}, {{"1234567\r"}, {}}, true},
        {"one past across chunks, nothing after", {"1234", "56789", "\nok\n", ""}, {{}, {}, {}, {}}, true},
        {"lines before it in its chunk still come", {"ab\ncd\n123456789\nef\n"}, {{"ab", "cd"}}, true},
        {"an unended rest past it at the end", {"x\n123456789", ""}, {{"x"}, {}}, true},
        {"a line that never ends",
         {QByteArray(5, 'z'), QByteArray(5, 'z'), QByteArray(1 << 16, 'z')},
         {{}, {}, {}},
         true},
    };
    for (const auto& c : cases) {
        AgentChatLineAccumulator accumulator(8);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const bool last = i + 1 == c.chunks.size() && c.chunks[i].isEmpty();
            EXPECT_EQ(accumulator.consume(c.chunks[i], last), c.lines[i]) << c.name << " chunk " << i;
        }
        EXPECT_EQ(accumulator.overflowed(), c.overflowed) << c.name;
    }
}

// The lines of each read side by side, each with its line feed, then the ending the reader
// of them asks for; the bytes of a line not yet ended wait for the next read. A maximum of 8.
TEST(AgentChatLineAccumulator, JoinsTheLinesOfEachReadBeforeTheEnding) {
    const QByteArray ending = "{}  ";
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        // What each read yields, before the ending.
        std::vector<QByteArray> joined;
        bool overflowed;
    };
    const Case cases[] = {
        {"a line split across reads", {"ab", "c\nd", "e\n", ""}, {"", "abc\n", "de\n", ""}, false},
        {"a read ending mid-line", {"1\n2\n3", "4\n", ""}, {"1\n2\n", "34\n", ""}, false},
        {"an unended rest at the end", {"x\ny", ""}, {"x\n", "y\n"}, false},
        {"empty lines and carriage returns stay", {"\n\na\r\n", ""}, {"\n\na\r\n", ""}, false},
        {"a line at the maximum", {"1234", "5678\n12345678\n"}, {"", "12345678\n12345678\n"}, false},
        {"lines before one past it still come", {"ab\n12", "3456789\nc\n", "d\n"}, {"ab\n", "", ""}, true},
        {"one past it in the rest", {"ab\n123456789"}, {"ab\n"}, true},
    };
    for (const auto& c : cases) {
        AgentChatLineAccumulator accumulator(8);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const bool last = i + 1 == c.chunks.size() && c.chunks[i].isEmpty();
            EXPECT_EQ(accumulator.consumeTogether(c.chunks[i], last, ending), c.joined[i] + ending)
                << c.name << " read " << i;
        }
        EXPECT_EQ(accumulator.overflowed(), c.overflowed) << c.name;
    }
}

}  // namespace
}  // namespace qm::agentchatlineaccumulatortests
