#include <gtest/gtest.h>

#include <vector>

#include <QByteArray>
#include <QStringList>

#include "Terminal/ChatAdapters/AgentChatLineAccumulator.h"

namespace qm::agentchatlineaccumulatortests {
namespace {

// Chunks fed in order, the last one the end of the stream; the lines each yields.
TEST(AgentChatLineAccumulator, FramesChunksIntoLines) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<QStringList> lines;
    };
    const QString replacement(QChar(0xFFFD));
    const Case cases[] = {
        {"a line across chunks", {"ab", "c\nd", ""}, {{}, {"abc"}, {"d"}}},
        {"empty lines", {"\n\n\n", ""}, {{}, {}}},
        {"carriage return kept", {"one\r\ntwo\n", ""}, {{"one\r", "two"}, {}}},
        {"split character", {"caf\xC3", "\xA9\n", ""}, {{}, {QString::fromUtf8("caf\u00e9")}, {}}},
        {"invalid bytes",
         {"a\xFF"
          "b\n",
          ""},
         {{"a" + replacement + "b"}, {}}},
        {"end with nothing buffered", {"x\n", ""}, {{"x"}, {}}},
        {"several lines in one chunk", {"1\n2\n3", "\n"}, {{"1", "2"}, {"3"}}},
        {"a long line is never cut", {QByteArray(1 << 20, 'z'), "\n"}, {{}, {QString(1 << 20, u'z')}}},
    };
    for (const auto& c : cases) {
        AgentChatLineAccumulator accumulator;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const bool last = i + 1 == c.chunks.size() && c.chunks[i].isEmpty();
            EXPECT_EQ(accumulator.consume(c.chunks[i], last), c.lines[i]) << c.name << " chunk " << i;
        }
    }
}

}  // namespace
}  // namespace qm::agentchatlineaccumulatortests
