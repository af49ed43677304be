// A model's weights fetched from a hub on loopback into an empty cache, as a first voice
// session fetches them: the main thread's longest step while they come in (aim: under 50 ms,
// where hashing and writing on it held it up to a second for 290 MB), beside its reference,
// the same bytes read from a plain reply and dropped.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <algorithm>
#include <chrono>

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "LocalModels/Hub/HubDownload.h"
#include "Support/LongestMainThreadStep.h"
#include "Support/LoopbackModelHub.h"

namespace qm {
namespace {

const QString kWeights = QStringLiteral("model.safetensors");

qint64 weightBytes() { return bench::measuring<qint64>(qint64(256) << 20, qint64(4) << 20); }

// The hub on a thread of its own, as a remote one is: its copying of the bytes into its socket
// is not the fetcher's.
class HubOnItsThread {
public:
    HubOnItsThread() {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_hub = std::make_unique<test::LoopbackModelHub>(QStringList{kWeights});
                m_hub->serve(kWeights, QByteArray(weightBytes(), 'w'));
            },
            Qt::BlockingQueuedConnection);
    }
    ~HubOnItsThread() {
        QMetaObject::invokeMethod(
            &m_anchor, [this] { m_hub.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString endpoint() const { return m_hub->endpoint(); }

private:
    QThread m_thread;
    QObject m_anchor;
    std::unique_ptr<test::LoopbackModelHub> m_hub;
};

void BM_HubFetch(benchmark::State& bench) {
    HubOnItsThread hub;
    QNetworkAccessManager network;
    std::chrono::nanoseconds longest{0};
    for (auto _ : bench) {
        bench.PauseTiming();
        QTemporaryDir cache;
        HubDownload::Settings settings;
        settings.network = &network;
        settings.cacheRoot = cache.path();
        settings.endpoint = hub.endpoint();
        settings.repository = QStringLiteral("openai/whisper-base.en");
        settings.files = {kWeights};
        bench.ResumeTiming();
        LongestMainThreadStep steps;
        std::optional<std::expected<QString, HubError>> result;
        QEventLoop loop;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await HubDownload::fetch(settings, {});
            loop.quit();
        };
        QCoro::Task<> task = run();
        if (!result) loop.exec();
        longest = std::max(longest, steps.longest());
        if (!result->has_value()) {
            bench.SkipWithError(result->error().message.toStdString().c_str());
            return;
        }
    }
    bench.counters["longest_step_ms"] = double(longest.count()) / 1e6;
    bench.SetBytesProcessed(bench.iterations() * weightBytes());
}
BENCHMARK(BM_HubFetch)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

// The reference: the same bytes over the same loopback, read from a reply and dropped.
void BM_HubFetchReadOnly(benchmark::State& bench) {
    HubOnItsThread hub;
    QNetworkAccessManager network;
    std::chrono::nanoseconds longest{0};
    for (auto _ : bench) {
        LongestMainThreadStep steps;
        QNetworkRequest request(
            QUrl(hub.endpoint() + QStringLiteral("/openai/whisper-base.en/resolve/main/") + kWeights));
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                         [&reply] { benchmark::DoNotOptimize(reply->readAll()); });
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        longest = std::max(longest, steps.longest());
    }
    bench.counters["longest_step_ms"] = double(longest.count()) / 1e6;
    bench.SetBytesProcessed(bench.iterations() * weightBytes());
}
BENCHMARK(BM_HubFetchReadOnly)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));

}  // namespace
}  // namespace qm
