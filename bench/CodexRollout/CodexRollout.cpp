// A Codex rollout replayed as chat events the way the phone's history mirror would: the
// last 2 MiB of the file (its first line cut), split into lines and handed to the
// hydration (aim: under 30 ms). The rollout is a long session of turns, each a task start,
// the user's message, reasoning and token records, a few commands with output, an edit and
// the answer, in both the item and the message form.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/CodexRolloutHydration.h"

namespace {

using namespace qm;

constexpr qsizetype kTail = qsizetype(2) * 1024 * 1024;
const AgentChatTimestamp kNow{std::chrono::seconds{1'800'000'000}};

QByteArray turn(int n) {
    const QByteArray id = QByteArray::number(n);
    const QByteArray stamp =
        "\"timestamp\":\"2026-03-01T10:" + QByteArray::number(n % 60).rightJustified(2, '0') + ":07.123Z\"";
    const QByteArray output = QByteArray("test result line of the build output, all green\\n").repeated(40);
    QByteArray lines;
    lines += "{" + stamp + ",\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\",\"turn_id\":\"turn-" + id +
             "\"}}\n";
    lines += "{" + stamp +
             ",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":"
             "\"input_text\",\"text\":\"Please fix the failing test in the parser and run the suite again\"}]}}\n";
    lines +=
        "{" + stamp + ",\"type\":\"event_msg\",\"payload\":{\"type\":\"item_completed\",\"item\":{\"id\":\"u" + id +
        "\",\"type\":\"UserMessage\",\"content\":[{\"type\":\"text\",\"text\":\"Please fix the failing test\"}]}}}\n";
    lines += "{" + stamp +
             ",\"type\":\"response_item\",\"payload\":{\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\","
             "\"text\":\"Looking at the parser first\"}],\"encrypted_content\":\"" +
             QByteArray("A").repeated(600) + "\"}}\n";
    for (int c = 0; c < 3; ++c) {
        lines += "{" + stamp + ",\"type\":\"event_msg\",\"payload\":{\"type\":\"item_completed\",\"item\":{\"id\":\"c" +
                 id + "-" + QByteArray::number(c) +
                 "\",\"type\":\"CommandExecution\",\"command\":[\"/bin/zsh\",\"-lc\",\"cmake --build build --target "
                 "tests\"],\"status\":\"completed\",\"exit_code\":0,\"aggregated_output\":\"" +
                 output + "\"}}}\n";
        lines += "{" + stamp +
                 ",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{"
                 "\"input_tokens\":12000,\"output_tokens\":800}}}}\n";
    }
    lines += "{" + stamp + ",\"type\":\"event_msg\",\"payload\":{\"type\":\"item_completed\",\"item\":{\"id\":\"f" +
             id +
             "\",\"type\":\"FileChange\",\"status\":\"completed\",\"changes\":{\"src/parser.cpp\":{},\"src/"
             "parser.h\":{},\"tests/parser_test.cpp\":{}}}}}\n";
    lines += "{" + stamp + ",\"type\":\"event_msg\",\"payload\":{\"type\":\"item_completed\",\"turn_id\":\"turn-" + id +
             "\",\"item\":{\"id\":\"a" + id +
             "\",\"type\":\"AgentMessage\",\"content\":[{\"type\":\"text\",\"text\":\"Fixed the off-by-one in the "
             "parser; all 214 tests pass now.\"}]}}}\n";
    lines += "{" + stamp +
             ",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{"
             "\"type\":\"output_text\",\"text\":\"Fixed the off-by-one in the parser; all 214 tests pass now.\"}]}}\n";
    return lines;
}

// The last 2 MiB of a rollout somewhat larger than that, as the mirror reads it.
const QByteArray& rolloutTail() {
    static const QByteArray tail = [] {
        QByteArray file;
        for (int n = 0; file.size() < kTail + kTail / 4; ++n) file += turn(n);
        return file.right(kTail);
    }();
    return tail;
}

void BM_RolloutTailToEvents(benchmark::State& state) {
    qsizetype events = 0;
    for (auto _ : state) {
        const QStringList lines = QString::fromUtf8(rolloutTail()).split(u'\n', Qt::SkipEmptyParts);
        const QList<AgentChatEvent> replayed = CodexRolloutHydration::events(lines, kNow);
        events = replayed.size();
        benchmark::DoNotOptimize(replayed);
    }
    state.counters["events"] = double(events);
}
BENCHMARK(BM_RolloutTailToEvents)->Unit(benchmark::kMillisecond);

// Qt's JSON reading of the same bytes alone, the floor under the replay.
void BM_JsonReadingOnly(benchmark::State& state) {
    const QList<QByteArray> lines = rolloutTail().split('\n');
    for (auto _ : state) {
        for (const QByteArray& line : lines) benchmark::DoNotOptimize(QJsonDocument::fromJson(line));
    }
}
BENCHMARK(BM_JsonReadingOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
