#include "Canvas/Browser/Page/BrowserSubmitContracts.h"

#include <chrono>
#include <functional>
#include <limits>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserPageReader.h"
#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"
#include "Foundation/Runtime/Clock.h"

using namespace std::chrono_literals;

namespace qm {

namespace {

using Observation = BrowserAutomationResultPolicy::CommitObservation;
using Rule = std::function<BrowserAutomationResultContract(const Observation&)>;

// What the card shows now; a card gone shows nothing, which no rule accepts.
Observation observe(const QPointer<BrowserNodeModel>& model) {
    Observation seen;
    if (!model) return seen;
    const BrowserNavigationState& state = model->navigationState();
    seen.committedURL = state.lastCommittedNavigationURL;
    seen.committedGeneration = state.lastCommittedNavigationGeneration;
    seen.currentURL = BrowserPageReader::currentAddress(*model);
    seen.currentGeneration = state.navigationGeneration;
    const QJsonValue allowed = state.lastNavigationEvidence.value(QStringLiteral("allowed"));
    seen.finalDestinationPolicyAllowed = allowed.isBool() && allowed.toBool();
    return seen;
}

// The expected navigation cannot prove anything any more: a later one started, one later
// committed, or it ended without committing.
bool waitIsOver(const QPointer<BrowserNodeModel>& model, quint64 expected) {
    if (!model) return true;
    const BrowserNavigationState& state = model->navigationState();
    if (state.navigationGeneration > expected) return true;
    if (state.lastCommittedNavigationGeneration && *state.lastCommittedNavigationGeneration > expected) return true;
    return state.navigationGeneration == expected && !model->isLoading() &&
           state.lastCommittedNavigationGeneration != expected;
}

QCoro::Task<BrowserAutomationResultContract> commitWait(QPointer<BrowserNodeModel> model, Clock& clock, Rule rule,
                                                        quint64 sourceGeneration, int checks) {
    if (sourceGeneration == std::numeric_limits<quint64>::max()) co_return rule(Observation{});
    const quint64 expected = sourceGeneration + 1;
    for (int check = 1; check <= checks; ++check) {
        const BrowserAutomationResultContract seen = rule(observe(model));
        if (seen.verified) {
            (void)co_await clock.sleep(250ms);
            co_return rule(observe(model));
        }
        if (waitIsOver(model, expected)) co_return seen;
        if (check < checks) (void)co_await clock.sleep(50ms);
    }
    co_return rule(observe(model));
}

}  // namespace

void BrowserSubmitContracts::insertVerification(QJsonObject& result, const BrowserNodeModel* model,
                                                qint64 sourceGeneration) {
    result.insert(QStringLiteral("verification_source_generation"), sourceGeneration);
    if (!model) return;
    const BrowserNavigationState& state = model->navigationState();
    result.insert(QStringLiteral("verification_current_generation"), double(state.navigationGeneration));
    result.insert(QStringLiteral("verification_committed_generation"),
                  double(state.lastCommittedNavigationGeneration.value_or(std::numeric_limits<quint64>::max())));
    const QJsonValue allowed = state.lastNavigationEvidence.value(QStringLiteral("allowed"));
    result.insert(QStringLiteral("verification_policy_allowed"), allowed.isBool() && allowed.toBool());
    result.insert(QStringLiteral("verification_current_matches_committed"),
                  BrowserPageReader::currentAddress(*model) == state.lastCommittedNavigationURL);
    result.insert(QStringLiteral("verification_loading"), model->isLoading());
}

QCoro::Task<BrowserAutomationResultContract> BrowserSubmitContracts::fieldSubmitNavigation(QString payload,
                                                                                           QString sourceURL,
                                                                                           quint64 sourceGeneration) {
    const Rule rule = [payload, sourceURL, sourceGeneration](const Observation& seen) {
        return BrowserAutomationResultPolicy::fieldSubmitNavigation(sourceURL, payload, sourceGeneration, seen);
    };
    auto waiting = commitWait(m_model, *m_clock, rule, sourceGeneration, 120);
    co_return co_await waiting;
}

QCoro::Task<BrowserAutomationResultContract> BrowserSubmitContracts::boundSearchNavigation(QString requestedURL,
                                                                                           quint64 sourceGeneration) {
    const Rule rule = [requestedURL, sourceGeneration](const Observation& seen) {
        return BrowserAutomationResultPolicy::boundSearchNavigation(requestedURL, sourceGeneration, seen);
    };
    auto waiting = commitWait(m_model, *m_clock, rule, sourceGeneration, 50);
    co_return co_await waiting;
}

}  // namespace qm
