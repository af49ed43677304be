#include "Canvas/Browser/Card/BrowserNavigationReceipts.h"

#include <chrono>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Clock.h"

using namespace std::chrono_literals;

namespace qm::BrowserNavigationReceipts {

namespace {

const QString kReceiptLoadedSamePage = QStringLiteral("The requested public page finished loading and was read back.");
const QString kReceiptLoadedRedirect =
    QStringLiteral("The requested public page safely redirected and its final destination was read back.");
const QString kReceiptStableDocument = QStringLiteral(
    "The requested public main document committed to an allowed destination and remained stable while page "
    "subresources continued loading.");
const QString kReceiptUnverified =
    QStringLiteral("The navigation was dispatched, but its final authorized page was not verified.");
const QString kReceiptCancelled =
    QStringLiteral("The navigation was submitted, but the turn ended before its final page could be read back.");
const QString kSearchUnverified = QStringLiteral(
    "The browser opened, but the requested search was not verified. Continue from its current page; do not report "
    "the search as complete.");

// The one visible "q" box of the results page, or null when none or several show.
const QString kSearchBoxScript = QStringLiteral(
    "(() => {\n"
    "  const boxes = [...document.querySelectorAll('input[name=\"q\"], textarea[name=\"q\"]')]\n"
    "    .filter(e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');\n"
    "  return JSON.stringify({ok: true, boundURL: location.href, query: boxes.length === 1 ? boxes[0].value : null});\n"
    "})()");

bool isHttps(const std::optional<QString>& address) {
    return address && QUrl(*address).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

std::optional<QString> engineAddress(const BrowserNodeModel& card) {
    if (!card.engine() || card.engine()->url().isEmpty()) return std::nullopt;
    return card.engine()->url().toString(QUrl::FullyEncoded);
}

bool isCancelled(const std::shared_ptr<const EffectCancellationToken>& token) { return token && token->isCancelled(); }

QJsonObject applied(QJsonObject result, const QJsonObject& contract) {
    for (const QString& key : {QStringLiteral("status"), QStringLiteral("verified"), QStringLiteral("note")})
        result.insert(key, contract.value(key));
    return result;
}

QJsonObject contract(const QString& status, bool verified, const QString& note) {
    return QJsonObject{
        {QStringLiteral("status"), status}, {QStringLiteral("verified"), verified}, {QStringLiteral("note"), note}};
}

// The committed page the receipt may vouch for: the navigation started last committed, to
// https, under an allowing decision, and the view still shows it.
bool qualifies(const BrowserNodeModel& card, quint64 epoch, quint64 sourceGeneration, const QString& requestedURL) {
    const BrowserNavigationState& state = card.navigationState();
    const QJsonValue allowed = state.lastNavigationEvidence.value(QStringLiteral("allowed"));
    return state.navigationIntentEpoch == epoch && state.navigationGeneration > sourceGeneration && allowed.isBool() &&
           allowed.toBool() && isHttps(requestedURL) && isHttps(state.lastCommittedNavigationURL) &&
           engineAddress(card) == state.lastCommittedNavigationURL &&
           state.lastCommittedNavigationGeneration == state.navigationGeneration;
}

QJsonObject receipt(const BrowserNodeModel& card, const QString& requestedURL, const QJsonObject& verdict) {
    QJsonObject record{{QStringLiteral("requested_url"), requestedURL},
                       {QStringLiteral("navigated_to"), engineAddress(card).value_or(QString())},
                       {QStringLiteral("navigation_evidence"), card.navigationState().lastNavigationEvidence}};
    return applied(record, verdict);
}

QString arrivalNote(const BrowserNodeModel& card, const QString& requestedURL) {
    return card.navigationState().lastCommittedNavigationURL == requestedURL ? kReceiptLoadedSamePage
                                                                             : kReceiptLoadedRedirect;
}

struct SearchBoxReading {
    std::optional<QString> query;
};

// Reads the visible search box, trusting the answer only for the page it was started on.
QCoro::Task<SearchBoxReading> readSearchBox(QPointer<BrowserNodeModel> card, QString expectedURL,
                                            quint64 expectedGeneration) {
    BrowserScriptBridge scripts(card);
    auto reading = scripts.runIsolatedJSON(kSearchBoxScript);
    const std::optional<QJsonObject> reply = co_await reading;
    if (!card || card->navigationState().navigationGeneration != expectedGeneration || !reply)
        co_return SearchBoxReading{};
    if (reply->value(QStringLiteral("ok")) != QJsonValue(true) ||
        reply->value(QStringLiteral("boundURL")).toString() != expectedURL)
        co_return SearchBoxReading{};
    const QJsonValue query = reply->value(QStringLiteral("query"));
    if (!query.isString()) co_return SearchBoxReading{};
    co_return SearchBoxReading{query.toString()};
}

}  // namespace

QJsonObject directWebSearchContract(const QString& query, const QString& currentURL,
                                    const std::optional<QString>& visibleQuery, bool navigationVerified,
                                    bool sameNavigation) {
    return BrowserAutomationResultPolicy::directWebSearch(query, currentURL, visibleQuery, navigationVerified,
                                                          sameNavigation)
        .toJson();
}

QCoro::Task<QJsonObject> directNavigation(QPointer<BrowserNodeModel> card, Clock& clock, QString requestedURL,
                                          quint64 sourceGeneration,
                                          std::shared_ptr<const EffectCancellationToken> token) {
    const QJsonObject gone{{QStringLiteral("requested_url"), requestedURL},
                           {QStringLiteral("status"), QStringLiteral("uncertain")},
                           {QStringLiteral("verified"), false},
                           {QStringLiteral("note"), kReceiptUnverified}};
    if (!card) co_return gone;
    const quint64 epoch = card->navigationState().navigationIntentEpoch;
    std::optional<std::pair<std::optional<QString>, std::optional<quint64>>> snapshot;
    int stable = 0;
    for (int observation = 0; observation < receiptObservations; ++observation) {
        if (observation > 0) (void)co_await clock.sleep(50ms);
        if (!card || card->navigationState().navigationIntentEpoch != epoch) break;
        if (isCancelled(token)) {
            co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                                  {QStringLiteral("verified"), false},
                                  {QStringLiteral("partial_changes_possible"), true},
                                  {QStringLiteral("requested_url"), requestedURL},
                                  {QStringLiteral("note"), kReceiptCancelled}};
        }
        if (!qualifies(*card, epoch, sourceGeneration, requestedURL)) {
            snapshot.reset();
            stable = 0;
            continue;
        }
        const BrowserNavigationState& state = card->navigationState();
        const std::pair current{state.lastCommittedNavigationURL, state.lastCommittedNavigationGeneration};
        if (snapshot == current) {
            ++stable;
        } else {
            snapshot = current;
            stable = 1;
        }
        if (!card->isLoading())
            co_return receipt(*card, requestedURL,
                              contract(QStringLiteral("succeeded"), true, arrivalNote(*card, requestedURL)));
        if (stable >= receiptStableObservations)
            co_return receipt(*card, requestedURL, contract(QStringLiteral("succeeded"), true, kReceiptStableDocument));
    }
    if (!card) co_return gone;
    if (qualifies(*card, epoch, sourceGeneration, requestedURL))
        co_return receipt(*card, requestedURL,
                          contract(QStringLiteral("succeeded"), true, arrivalNote(*card, requestedURL)));
    co_return receipt(*card, requestedURL, contract(QStringLiteral("uncertain"), false, kReceiptUnverified));
}

QCoro::Task<QJsonObject> searchResult(QPointer<BrowserNodeModel> card, Clock& clock, QString query,
                                      QJsonObject navigationResult,
                                      std::shared_ptr<const EffectCancellationToken> token) {
    QJsonObject last = contract(QStringLiteral("uncertain"), false, kSearchUnverified);
    const auto unverified = [&] {
        QJsonObject result = applied(navigationResult, last);
        result.insert(QStringLiteral("verified"), false);
        result.insert(QStringLiteral("browser_search_verified"), false);
        return result;
    };
    if (!card || navigationResult.value(QStringLiteral("verified")) != QJsonValue(true)) co_return unverified();
    const quint64 epoch = card->navigationState().navigationIntentEpoch;
    const QString startURL = card->currentURLString();
    const quint64 generation = card->navigationState().navigationGeneration;
    for (int attempt = 1; attempt <= searchAttempts; ++attempt) {
        if (attempt > 1) (void)co_await clock.sleep(100ms);
        if (!card || isCancelled(token) || card->navigationState().navigationIntentEpoch != epoch) break;
        const SearchBoxReading box = co_await readSearchBox(card, startURL, generation);
        if (!card) break;
        const bool same = !isCancelled(token) && card->navigationState().navigationIntentEpoch == epoch &&
                          card->navigationState().navigationGeneration == generation;
        last = directWebSearchContract(query, card->currentURLString(), box.query, true, same);
        if (last.value(QStringLiteral("verified")).toBool() || attempt == searchAttempts) {
            QJsonObject result = applied(navigationResult, last);
            result.insert(QStringLiteral("browser_search_verified"), last.value(QStringLiteral("verified")).toBool());
            co_return result;
        }
    }
    co_return unverified();
}

}  // namespace qm::BrowserNavigationReceipts
