// Time for the gate's word authority to accept one spoken delegation of 40 words: the
// user's words bind the terminal the call names, and the prompt it would type is
// grounded in those words. The second case asks the same of each of twelve cards of a
// busy canvas, as a binder weighing every card would; only the spoken one binds.
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Orchestrator/Authority/TerminalPayloadGrounding.h"

namespace {

using namespace qm;

const QString kUtterance = QStringLiteral(
    "okay tell the billing service agent to refactor the invoice export so that every line item keeps its original "
    "currency, then rerun the reconciliation tests and write a short summary of what changed in the readme for the "
    "whole team please");

const QString kPayload = QStringLiteral(
    "Refactor the invoice export so that every line item keeps its original currency, then rerun the reconciliation "
    "tests and write a short summary of what changed in the readme for the whole team");

QJsonObject boundArgs(const QString& title) {
    return QJsonObject{
        {"terminal", title},
        {"text", kPayload},
        {"_resolved_terminal_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {"_resolved_terminal_agent", "codex"},
        {"_resolved_terminal_directory", "/home/user/billing"},
        {"_resolved_terminal_title", title},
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

bool accepted(const QJsonObject& args) {
    return IntentAuthority::terminalPromptTargetIsBound(args, kUtterance) &&
           IntentAuthority::terminalDeliveryPayloadIsGrounded(args, kUtterance, {});
}

void SpokenDelegation(benchmark::State& state) {
    const QJsonObject args = boundArgs(QStringLiteral("billing service"));
    if (!accepted(args)) {
        std::fprintf(stderr, "the spoken delegation was not accepted\n");
        std::exit(1);
    }
    for (auto _ : state) benchmark::DoNotOptimize(accepted(args));
}
BENCHMARK(SpokenDelegation)->Unit(benchmark::kMicrosecond);

void TwelveCandidates(benchmark::State& state) {
    const QList<QJsonObject> all = candidates();
    for (auto _ : state) {
        int bound = 0;
        for (const QJsonObject& args : all) bound += accepted(args) ? 1 : 0;
        if (bound != 1) {
            state.SkipWithError("exactly the spoken card should bind");
            break;
        }
    }
}
BENCHMARK(TwelveCandidates)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
