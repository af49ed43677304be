#include "Canvas/Browser/Page/BrowserLinkClicks.h"

#include <chrono>
#include <limits>

#include <QUrl>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserPageReader.h"
#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"
#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcBrowserLinkClicks, "BrowserAutomation")

constexpr int kClickObservations = 240;
constexpr long kClickStableObservations = 8;
constexpr std::chrono::milliseconds kClickPause{50};

const BrowserAutomationResultContract kClickUncertain{
    QStringLiteral("uncertain"), false,
    QStringLiteral("The click was dispatched to the bound element, but its resulting page or application state was "
                   "not verified.")};

QJsonObject clickError(const QString& text) { return QJsonObject{{QStringLiteral("error"), text}}; }

bool clickIsHttps(const QString& address) { return QUrl(address).scheme().compare(u"https", Qt::CaseInsensitive) == 0; }

// One look at the card while waiting for the click's page.
struct ClickObservation {
    bool conditions = false;
    bool corresponds = false;
    bool loading = false;
    bool epochMatch = false;
    bool allowed = false;
    bool committedMatchesCurrent = false;
    std::optional<QString> committedURL;
    std::optional<quint64> committedGeneration;
    quint64 currentGeneration = 0;
};

ClickObservation clickObserve(const BrowserNodeModel& model, const QString& expectedHref, quint64 sourceGeneration,
                              quint64 expectedEpoch) {
    const BrowserNavigationState& state = model.navigationState();
    const std::optional<QString> current = BrowserPageReader::currentAddress(model);
    ClickObservation seen;
    seen.loading = model.isLoading();
    seen.epochMatch = state.navigationIntentEpoch == expectedEpoch;
    seen.allowed = state.lastNavigationEvidence.value(QStringLiteral("allowed")) == QJsonValue(true);
    seen.committedURL = state.lastCommittedNavigationURL;
    seen.committedGeneration = state.lastCommittedNavigationGeneration;
    seen.currentGeneration = state.navigationGeneration;
    seen.committedMatchesCurrent = current == seen.committedURL;
    seen.conditions = seen.epochMatch && sourceGeneration < state.navigationGeneration && clickIsHttps(expectedHref) &&
                      seen.committedURL && clickIsHttps(*seen.committedURL) && current &&
                      seen.committedMatchesCurrent && seen.committedGeneration == state.navigationGeneration &&
                      seen.allowed;
    seen.corresponds = seen.conditions &&
                       BrowserAutomationResultPolicy::committedURLCorrespondsToAnchor(seen.committedURL, expectedHref);
    return seen;
}

void clickLogTimeout(const ClickObservation& seen, quint64 sourceGeneration, long stable) {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    qCCritical(lcBrowserLinkClicks,
               "link receipt timeout contract_verified=%s loading=%s epoch_match=%s allowed=%s "
               "committed_matches_current=%s source_generation=%llu committed_generation=%llu "
               "current_generation=%llu target_corresponds=%s stable_observations=%ld",
               flag(seen.conditions), flag(seen.loading), flag(seen.epochMatch), flag(seen.allowed),
               flag(seen.committedMatchesCurrent), static_cast<unsigned long long>(sourceGeneration),
               static_cast<unsigned long long>(seen.committedGeneration.value_or(std::numeric_limits<quint64>::max())),
               static_cast<unsigned long long>(seen.currentGeneration), flag(seen.corresponds), stable);
}

BrowserAutomationResultContract clickSettled(const ClickObservation& seen, const QString& expectedHref) {
    if (seen.committedURL == expectedHref)
        return {QStringLiteral("succeeded"), true,
                QStringLiteral("The requested public page finished loading and was read back.")};
    return {QStringLiteral("succeeded"), true,
            QStringLiteral("The requested public page safely redirected and its final destination was read back.")};
}

}  // namespace

QJsonObject BrowserLinkClicks::clickLink(qint64 number, const QString& selectionScope, const QString& expectedHref,
                                         const EffectCancellationTokenPtr& token) {
    if (!m_model || !BrowserPageReader::pageLinkSnapshotIsCurrent(*m_model))
        return clickError(QStringLiteral("The page changed after confirmation. Read it again before clicking."));
    const std::optional<BrowserPageLink> link = BrowserPageReader::pageLink(*m_model, number, selectionScope);
    if (!link)
        return clickError(
            QStringLiteral("No link %1 in the last page reading — call read_browser_page again.").arg(number));
    if (link->href != expectedHref)
        return clickError(
            QStringLiteral("That numbered link changed after confirmation. Read the page again before clicking."));
    const QUrl address(link->href, QUrl::StrictMode);
    if (link->href.isEmpty() || !address.isValid())
        return clickError(QStringLiteral("That link's address is invalid."));
    const std::optional<BrowserNavigationPolicy::Verdict> offline = BrowserNavigationPolicy::preflight(address);
    if (offline && !offline->allowed)
        return clickError(
            QStringLiteral("That link points to a local, internal, reserved, or non-web address, so I "
                           "won't open it. Only public web links are allowed."));

    const std::optional<bool> started = m_model->loadIndependently(address, token);
    if (!started)
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")},
                           {QStringLiteral("verified"), false},
                           {QStringLiteral("note"),
                            QStringLiteral("The link request was cancelled before WebKit navigation committed.")}};
    if (!*started) return clickError(QStringLiteral("WebKit did not accept that link navigation."));
    return QJsonObject{
        {QStringLiteral("status"), QStringLiteral("pending_validation")},
        {QStringLiteral("verified"), false},
        {QStringLiteral("opening"), link->title},
        {QStringLiteral("requested_url"), link->href},
        {QStringLiteral("requested_host"), address.host()},
        {QStringLiteral("note"),
         QStringLiteral(
             "WebKit will load this only after its navigation delegate verifies every DNS answer is public.")}};
}

QCoro::Task<QJsonObject> BrowserLinkClicks::clickLinkAndAwaitReceipt(qint64 number, QString selectionScope,
                                                                     QString expectedHref,
                                                                     EffectCancellationTokenPtr token) {
    const QPointer<BrowserNodeModel> model = m_model;
    if (!model) co_return clickLink(number, selectionScope, expectedHref, token);
    const quint64 sourceGeneration = model->navigationState().navigationGeneration;
    QJsonObject result = clickLink(number, selectionScope, expectedHref, token);
    if (result.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("pending_validation"))) co_return result;

    const quint64 epoch = model->navigationState().navigationIntentEpoch;
    const BrowserAutomationResultContract contract =
        co_await clickNavigationContract(expectedHref, sourceGeneration, epoch);
    if (contract.verified && model) {
        const std::optional<QString> current = BrowserPageReader::currentAddress(*model);
        result.insert(QStringLiteral("navigated_to"), current.value_or(expectedHref));
        result.insert(QStringLiteral("navigation_evidence"), model->navigationState().lastNavigationEvidence);
        contract.applyTo(result);
    } else if (token && token->isCancelled()) {
        BrowserAutomationResultContract{
            QStringLiteral("uncertain"), false,
            QStringLiteral(
                "The link navigation was submitted, but the turn ended before its final destination could be "
                "verified.")}
            .applyTo(result);
        result.insert(QStringLiteral("partial_changes_possible"), true);
    } else {
        kClickUncertain.applyTo(result);
    }
    co_return result;
}

QCoro::Task<BrowserAutomationResultContract> BrowserLinkClicks::clickNavigationContract(
    std::optional<QString> expectedHref, quint64 sourceGeneration, quint64 expectedIntentEpoch) {
    if (!expectedHref || expectedHref->isEmpty()) co_return kClickUncertain;
    const QPointer<BrowserNodeModel> model = m_model;
    std::optional<QString> stableURL;
    std::optional<quint64> stableGeneration;
    long stable = 0;
    for (int observation = 1; observation <= kClickObservations; ++observation) {
        if (!model) co_return kClickUncertain;
        const ClickObservation seen = clickObserve(*model, *expectedHref, sourceGeneration, expectedIntentEpoch);
        if (seen.corresponds) {
            if (stable > 0 && stableURL == seen.committedURL && stableGeneration == seen.committedGeneration) {
                ++stable;
            } else {
                stableURL = seen.committedURL;
                stableGeneration = seen.committedGeneration;
                stable = 1;
            }
            if (!seen.loading) co_return clickSettled(seen, *expectedHref);
            if (stable >= kClickStableObservations)
                co_return BrowserAutomationResultContract{
                    QStringLiteral("succeeded"), true,
                    QStringLiteral("The selected public main document committed to its allowed destination and "
                                   "remained stable while page subresources continued loading.")};
        } else {
            stableURL.reset();
            stableGeneration.reset();
            stable = 0;
        }
        if (!seen.epochMatch) co_return kClickUncertain;
        if (observation == kClickObservations) {
            clickLogTimeout(seen, sourceGeneration, stable);
            co_return kClickUncertain;
        }
        // A pause cut short does not end the wait; only the count of observations does.
        (void)co_await m_clock->sleep(kClickPause);
    }
    co_return kClickUncertain;
}

}  // namespace qm
