// What the gate and the dispatcher do with a 30-word utterance before anything is asked of
// the text model: the four explicit routings of the user's words (music service, agent,
// browser, named application) and the local stages of the payload boundary for a typing
// call whose payload carries no routing words.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <QJsonObject>

#include "Foundation/Runtime/SystemClock.h"
#include "Orchestrator/Authority/BrowserSurfaceRouting.h"
#include "Orchestrator/Authority/MediaAuthority.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/TerminalAgentRouting.h"
#include "Orchestrator/Gate/Orchestrator.h"

using namespace qm;

namespace {

// 30 words; the opening word changes each iteration so nothing can be reused.
const QString kRequest = QStringLiteral(
    " please type the release notes for version four are ready and the upload is fixed so everyone can try it "
    "again tomorrow morning before the team meeting into slack");
const QString kPayload = QStringLiteral(
    "the release notes for version four are ready and the upload is fixed so everyone can try it again tomorrow "
    "morning before the team meeting");

QString utterance(std::int64_t iteration) {
    static const char* const openings[] = {"okay", "so",   "now",  "right", "well", "then",  "hey", "alright",
                                           "uh",   "yeah", "cool", "good",  "fine", "great", "oh",  "ah"};
    return QString::fromLatin1(openings[iteration % 16]) + kRequest;
}

ToolExecutionContext spokenContext(const QString& words) {
    ToolExecutionContext context;
    context.userIntent = words;
    context.conversationID = QStringLiteral("conversation");
    context.callID = QStringLiteral("call");
    context.sessionGeneration = 1;
    context.userIntentEpoch = 1;
    return context;
}

struct Calls {
    QJsonObject play{{QStringLiteral("query"), QStringLiteral("blue river")}};
    QJsonObject create{{QStringLiteral("agent"), QStringLiteral("codex")}};
    QJsonObject open{{QStringLiteral("url"), QStringLiteral("https://example.com/notes")}};
    QJsonObject typing{{QStringLiteral("text"), kPayload}};
};

bool routeAll(const Calls& calls, const QString& said) {
    const auto media =
        IntentAuthority::routeMediaCallWithProviderAuthority(QStringLiteral("play_on_spotify"), calls.play, said, said);
    const auto agent =
        IntentAuthority::routeExplicitTerminalAgent(QStringLiteral("create_terminal"), calls.create, said);
    const auto browser = IntentAuthority::routeExplicitBrowserSurface(QStringLiteral("open_url"), calls.open, said);
    const auto app = IntentAuthority::routeExplicitNamedAppDelivery(QStringLiteral("type_text"), calls.typing, said);
    return media.decision.proceeding() && agent.proceeding() == nullptr && browser.proceeding() && app.proceeding();
}

// The boundary finishes without suspending: nothing here asks the text model.
std::optional<QJsonObject> reconcile(Orchestrator& gate, QJsonObject& args, const ToolExecutionContext& context,
                                     bool& finished) {
    std::optional<QJsonObject> refusal;
    [](Orchestrator& orchestrator, QJsonObject& arguments, ToolExecutionContext callContext,
       std::optional<QJsonObject>& into, bool& done) -> QCoro::Task<> {
        into = co_await orchestrator.reconcilePayloadBoundary(QStringLiteral("type_text"), arguments,
                                                              std::move(callContext));
        done = true;
    }(gate, args, context, refusal, finished);
    return refusal;
}

void RoutingsAndLocalPayloadBoundary(benchmark::State& state) {
    SystemClock clock;
    ToolRouter::Services services;
    services.clock = &clock;
    Orchestrator gate(services, Orchestrator::GateServices{});
    const Calls calls;
    {
        QJsonObject args = calls.typing;
        bool finished = false;
        const auto refusal = reconcile(gate, args, spokenContext(utterance(0)), finished);
        if (!finished || refusal || args != calls.typing || !routeAll(calls, utterance(0))) {
            std::fprintf(stderr, "the routings or the boundary did not behave as measured\n");
            std::exit(1);
        }
    }
    std::int64_t iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString said = utterance(++iteration);
        const ToolExecutionContext context = spokenContext(said);
        QJsonObject args = calls.typing;
        bool finished = false;
        state.ResumeTiming();
        benchmark::DoNotOptimize(routeAll(calls, said));
        benchmark::DoNotOptimize(reconcile(gate, args, context, finished));
    }
}
BENCHMARK(RoutingsAndLocalPayloadBoundary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
