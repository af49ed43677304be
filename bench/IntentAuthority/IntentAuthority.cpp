// Time for the gate's word authority to accept one spoken delegation of 40 words: the
// user's words bind the terminal the call names, and the prompt it would type is
// grounded in those words. The second case asks the same of each of twelve cards of a
// busy canvas, as a binder weighing every card would; only the spoken one binds. Every
// iteration hears a new utterance, so nothing read in an earlier one is reused. The third
// asks the whole authority, every rule in the gate's order, about the same spoken prompt.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace {

using namespace qm;

const QString kRequest = QStringLiteral(
    " tell the billing service agent to refactor the invoice export so that every line item keeps its original "
    "currency, then rerun the reconciliation tests and write a short summary of what changed in the readme for the "
    "whole team please");

const QString kPayload = QStringLiteral(
    "Refactor the invoice export so that every line item keeps its original currency, then rerun the reconciliation "
    "tests and write a short summary of what changed in the readme for the whole team");

QJsonObject boundArgs(const QString& title) {
    return QJsonObject{
        {"terminal", title},
        {"text", kPayload},
        {GateKeys::kTerminalID, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {GateKeys::kTerminalAgent, "codex"},
        {GateKeys::kTerminalDirectory, "/home/user/billing"},
        {GateKeys::kTerminalTitle, title},
    };
}

QList<QJsonObject> candidates() {
    const char* titles[] = {"api server",      "web client",  "billing service", "search indexer",
                            "mobile app",      "docs site",   "data pipeline",   "auth gateway",
                            "payments worker", "admin panel", "design system",   "release tooling"};
    QList<QJsonObject> out;
    for (const char* title : titles) out.append(boundArgs(QString::fromLatin1(title)));
    return out;
}

// The utterance of one iteration: the same request opened by one of sixteen fillers, more
// texts than the word rules keep from earlier calls.
QString utterance(std::int64_t iteration) {
    static const char* const openings[] = {"okay", "alright", "so",   "hey",  "right", "well",  "hmm", "um",
                                           "uh",   "yeah",    "cool", "good", "fine",  "great", "oh",  "ah"};
    return QString::fromLatin1(openings[iteration % 16]) + kRequest;
}
bool accepted(const QJsonObject& args, const QString& said) {
    return IntentAuthority::terminalPromptTargetIsBound(args, said) &&
           IntentAuthority::terminalDeliveryPayloadIsGrounded(args, said, {});
}

void SpokenDelegation(benchmark::State& state) {
    const QJsonObject args = boundArgs(QStringLiteral("billing service"));
    if (!accepted(args, utterance(0))) {
        std::fprintf(stderr, "the spoken delegation was not accepted\n");
        std::exit(1);
    }
    std::int64_t iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString said = utterance(++iteration);
        state.ResumeTiming();
        benchmark::DoNotOptimize(accepted(args, said));
    }
}
BENCHMARK(SpokenDelegation)->Unit(benchmark::kMicrosecond);

void TwelveCandidates(benchmark::State& state) {
    const QList<QJsonObject> all = candidates();
    std::int64_t iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString said = utterance(++iteration);
        state.ResumeTiming();
        int bound = 0;
        for (const QJsonObject& args : all) bound += accepted(args, said) ? 1 : 0;
        if (bound != 1) {
            state.SkipWithError("exactly the spoken card should bind");
            break;
        }
    }
}
BENCHMARK(TwelveCandidates)->Unit(benchmark::kMicrosecond);

void WholeAuthorityForASpokenPrompt(benchmark::State& state) {
    QJsonObject args = boundArgs(QStringLiteral("billing service"));
    args.insert(QStringLiteral("submit"), true);
    ToolExecutionContext context;
    context.authorityIsFinal = true;
    context.conversationID = QStringLiteral("conversation");
    context.callID = QStringLiteral("call");
    context.sessionGeneration = 1;
    context.userIntentEpoch = 1;
    context.userIntent = utterance(0);
    const QDateTime now = QDateTime::currentDateTime();
    if (const auto denial = IntentAuthority::authorizationDenial(ToolName::sendPrompt, args, context, now)) {
        std::fprintf(stderr, "the spoken prompt was denied: %s\n", qPrintable(*denial));
        std::exit(1);
    }
    std::int64_t iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        context.userIntent = utterance(++iteration);
        state.ResumeTiming();
        benchmark::DoNotOptimize(IntentAuthority::authorizationDenial(ToolName::sendPrompt, args, context, now));
    }
}
BENCHMARK(WholeAuthorityForASpokenPrompt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
