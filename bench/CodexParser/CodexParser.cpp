// One streamed answer delta of the Codex app-server, from the output line the adapter
// receives to the chat event it forwards (aim: under 15 µs): the line read as a JSON
// object, its method and parameters taken out, and the parser's mapping. The parser alone
// is timed too, to show what the JSON reading costs.
#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <QString>

#include "Agents/Chat/Adapters/CodexAppServerParser.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

namespace {

using namespace qm;

const AgentChatTimestamp kNow{std::chrono::seconds{1'700'000'000}};

const QString& deltaLine() {
    static const QString line = QStringLiteral(
        R"({"jsonrpc":"2.0","method":"item/agentMessage/delta","params":{"threadId":"019a3c2e-7d41-7a10-9f2b-5c1e8d0a4b66",)"
        R"("turnId":"019a3c2e-8f02-7c33-b1a4-2e9f6d7c8a01","itemId":"msg_0a1b2c3d4e5f","delta":" and the buffer is kept"}})"
        "\n");
    return line;
}

CodexAppServerParser runningParser() {
    CodexAppServerParser parser;
    parser.events(
        QStringLiteral("turn/started"),
        QJsonObject{{QStringLiteral("turn"),
                     QJsonObject{{QStringLiteral("id"), QStringLiteral("019a3c2e-8f02-7c33-b1a4-2e9f6d7c8a01")}}}},
        kNow);
    return parser;
}

void BM_DeltaLineToEvent(benchmark::State& state) {
    CodexAppServerParser parser = runningParser();
    for (auto _ : state) {
        const auto message = AgentChatProtocolSupport::jsonObject(deltaLine());
        if (!message) {
            state.SkipWithError("the line did not read as an object");
            break;
        }
        const QList<AgentChatEvent> events = parser.events(message->value(QLatin1String("method")).toString(),
                                                           message->value(QLatin1String("params")).toObject(), kNow);
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_DeltaLineToEvent)->Unit(benchmark::kMicrosecond);

void BM_DeltaParamsToEvent(benchmark::State& state) {
    CodexAppServerParser parser = runningParser();
    const QJsonObject message = *AgentChatProtocolSupport::jsonObject(deltaLine());
    const QString method = message.value(QLatin1String("method")).toString();
    const QJsonObject params = message.value(QLatin1String("params")).toObject();
    for (auto _ : state) {
        const QList<AgentChatEvent> events = parser.events(method, params, kNow);
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_DeltaParamsToEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
