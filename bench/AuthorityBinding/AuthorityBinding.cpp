// Time to bind one spoken delegation of 40 words against the twelve terminal
// cards of a busy canvas, as the voice direct action does before it writes to
// a terminal: the model's copy of the payload is grounded in the utterance and
// checked against an independent derivation. The second case has no model copy
// and relies on the conservative derivation, which also looks for every target
// word in the utterance.
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QList>
#include <QString>
#include <QUuid>

#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"

namespace {

using namespace qm;

const QString kUtterance = QStringLiteral(
    "okay tell the billing service agent to refactor the invoice export so that every line item keeps its original "
    "currency, then rerun the reconciliation tests and write a short summary of what changed in the readme for the "
    "whole team please");

const QString kPrefix = QStringLiteral("okay tell the billing service agent to");
const QString kSuffix = QStringLiteral("please");
const QString kPayload = QStringLiteral(
    "Refactor the invoice export so that every line item keeps its original currency, then rerun the reconciliation "
    "tests and write a short summary of what changed in the readme for the whole team");

QList<SemanticTerminalDelegationTarget> targets() {
    const char* titles[] = {"api server",      "web client",  "billing service", "search indexer",
                            "mobile app",      "docs site",   "data pipeline",   "auth gateway",
                            "payments worker", "admin panel", "design system",   "release tooling"};
    const char* agents[] = {"Codex", "Claude Code", "Gemini CLI", "OpenCode"};
    QList<SemanticTerminalDelegationTarget> out;
    for (int i = 0; i < 12; ++i)
        out.append({QStringLiteral("T%1").arg(i + 1), QUuid::createUuid(), QString::fromLatin1(titles[i]),
                    QString::fromLatin1(agents[i % 4]), i == 0, QString()});
    return out;
}

TerminalDelegationSemanticProposal proposal(const QString& payload) {
    TerminalDelegationSemanticProposal p;
    p.intentSurface = QStringLiteral("terminal");
    p.terminalReference = QStringLiteral("named");
    p.operation = QStringLiteral("send_new_prompt");
    p.terminalKey = QStringLiteral("T3");
    p.sourceKey = QStringLiteral("current");
    p.retryKey = QStringLiteral("none");
    p.payload = payload;
    p.submit = true;
    p.confidence = QStringLiteral("high");
    p.routingPrefix = kPrefix;
    p.routingSuffix = kSuffix;
    return p;
}

void run(benchmark::State& state, const QString& payload) {
    const QList<SemanticTerminalDelegationTarget> cards = targets();
    const QList<SemanticTerminalDelegationSource> sources{{QStringLiteral("current"), kUtterance}};
    const TerminalDelegationSemanticProposal request = proposal(payload);
    if (!SemanticTerminalDelegationPolicy::bind(request, sources, cards, {})) {
        std::fputs("the benchmark proposal did not bind\n", stderr);
        std::abort();
    }
    for (auto _ : state) {
        auto plan = SemanticTerminalDelegationPolicy::bind(request, sources, cards, {});
        benchmark::DoNotOptimize(plan);
    }
}

void bindWithModelPayload(benchmark::State& state) { run(state, kPayload); }
void bindByConservativeDerivation(benchmark::State& state) { run(state, QString()); }

}  // namespace

BENCHMARK(bindWithModelPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(bindByConservativeDerivation)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
