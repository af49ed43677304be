// A streaming Markdown reply of 8,000 characters (paragraphs with inline styles, lists, a
// code fence, a table): main-thread time of one streamed delta of about 40 characters, from
// the document's update to its segment model's `dataChanged` (aim: under 1 ms).
#include <benchmark/benchmark.h>

#include <chrono>

#include <QGuiApplication>

#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentMarkdownDocument.h"

namespace {

using namespace qm;

QString section(int i) {
    return QStringLiteral(
               "## Step %1\n\n"
               "I read the **parser** and the `decodeFrame` helper; the length is read *after* the payload, "
               "see [the notes](https://example.com/notes/%1) for the trace.\n\n"
               "- the frame header\n- the payload length\n- the checksum of the `tail`\n\n"
               "1. read the length\n2. read the payload\n3. check the sum\n\n"
               "```cpp\nauto length = readLength(frame);\nauto payload = frame.mid(4, length);\n```\n\n"
               "| file | change |\n|---|---|\n| `Frame.cpp` | read first |\n| `Frame.h` | new helper |\n\n")
        .arg(i);
}

QString reply() {
    QString text;
    for (int i = 0; text.size() < 7'800; ++i) text += section(i);
    text.truncate(7'800);
    // The paragraph now being written.
    return text + QStringLiteral("\n\nSo the fix is small: ");
}

void BM_StreamedDeltaOfAMarkdownReply(benchmark::State& state) {
    AgentMarkdownDocument document;
    document.setLinkColor(QColor::fromRgbF(0.65f, 0.85f, 1.0f));
    document.setCodeBackground(QColor::fromRgbF(1, 1, 1, 0.09f));
    document.setCodeFamily(QStringLiteral("monospace"));
    const QString start = reply();
    const QString delta = QStringLiteral("the length goes first, then `payload`. ");
    QString text = start;
    document.update(text, 8'000, true);
    int changes = 0;
    QObject::connect(document.segments(), &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
    for (auto _ : state) {
        // The reply keeps about its length: after 100 deltas it starts again.
        if (text.size() > start.size() + 100 * delta.size()) {
            state.PauseTiming();
            text = start;
            document.update(text, 8'000, true);
            changes = 0;
            state.ResumeTiming();
        }
        text += delta;
        const auto began = std::chrono::steady_clock::now();
        document.update(text, 8'000, true);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (changes == 0) state.SkipWithError("a delta did not change the document's segments");
        changes = 0;
    }
    state.counters["segments"] = double(document.segments()->count());
}
BENCHMARK(BM_StreamedDeltaOfAMarkdownReply)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
