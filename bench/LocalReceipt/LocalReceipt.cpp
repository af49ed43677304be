// From a verified action's receipt being published to its first audio accepted by the
// playback pipeline, for a receipt the receipt voice has said before: the caption, the
// local language decision on a plain English request and the audio from memory. The
// session and its receipt voice run against local fakes of the Live service.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <QCoreApplication>

#include "Support/VoiceSessionHarness.h"

using namespace qm;

namespace {

constexpr char kReceiptTitle[] = "Terminal panel opened";

void cachedReceiptToFirstAudio(benchmark::State& bench) {
    VoiceSessionHarness harness(VoiceSessionHarness::Receipts::spoken);
    if (!harness.start()) {
        bench.SkipWithError("the voice session did not start");
        return;
    }
    harness.session->sendTypedCommand(QStringLiteral("open a codex terminal please"));
    // The receipt voice says the common receipts ahead of time, this one among the first.
    if (!test::waitUntil(
            [&] { return harness.receiptSpeech->cache().audio(QString::fromLatin1(kReceiptTitle)).has_value(); })) {
        bench.SkipWithError("the receipt voice never said the receipt");
        return;
    }
    const QString title = QString::fromLatin1(kReceiptTitle);
    const QString message =
        QStringLiteral("api is open in Quillmere. Codex readiness and setup are tracked separately.");
    for (auto _ : bench) {
        const std::size_t before = harness.backend->queued().size();
        harness.session->publishLocalActionReceipt(title, message, std::nullopt, true);
        if (harness.backend->queued().size() == before) {
            bench.SkipWithError("the cached receipt did not reach the playback pipeline at once");
            return;
        }
        bench.PauseTiming();
        harness.backend->play(int(harness.backend->queued().size()));
        QCoreApplication::processEvents();
        bench.ResumeTiming();
    }
}
BENCHMARK(cachedReceiptToFirstAudio)->Unit(benchmark::kMicrosecond)->MinTime(qm::bench::minTime(1.0));

}  // namespace
