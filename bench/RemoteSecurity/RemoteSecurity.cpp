// Every connection starts with one handshake on both ends (aim: the phone's make, the
// computer's answer and the phone's finish under 1 ms), and a large transcript or
// upload crosses the channel in big frames (aim: sealing and opening 1 MiB under 5 ms).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include "RemoteKit/Security/RemoteHandshake.h"

namespace {

using namespace qm;

void BM_WholeHandshake(benchmark::State& state) {
    const RemoteIdentity phone = RemoteIdentity::generate();
    const RemoteIdentity computer = RemoteIdentity::generate();
    const QString computerKey = computer.publicKeyBase64();
    const QString phoneKey = phone.publicKeyBase64();
    const auto isPaired = [&phoneKey](const QString& key) { return key == phoneKey; };
    for (auto _ : state) {
        const auto client = RemoteClientHandshake::make(phone, QStringLiteral("phone-1"), QStringLiteral("Phone"),
                                                        computerKey, std::nullopt);
        const auto outcome = RemoteServerHandshake::respond(client->helloData(), computer, QStringLiteral("mac-1"),
                                                            QStringLiteral("Desk"), isPaired, {});
        const auto finished = client->finish(std::get<RemoteServerHandshake::Accepted>(outcome).reply);
        if (!finished) state.SkipWithError("the handshake failed");
        benchmark::DoNotOptimize(finished);
    }
}

void BM_SealAndOpenOneMebibyte(benchmark::State& state) {
    const QByteArray phoneToMac(32, '\x11');
    const QByteArray macToPhone(32, '\x22');
    RemoteSecureChannel sender(phoneToMac, macToPhone);
    RemoteSecureChannel receiver(macToPhone, phoneToMac);
    const QByteArray payload(1 << 20, 'p');
    for (auto _ : state) {
        const auto frame = sender.seal(payload);
        const auto opened = receiver.open(*frame);
        if (!opened || opened->size() != payload.size()) state.SkipWithError("the frame did not open");
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * payload.size());
}

}  // namespace

BENCHMARK(BM_WholeHandshake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealAndOpenOneMebibyte)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
