// open_browser: what to load, proven public, in which card, and the receipt that reads it back.
#include "Orchestrator/BrowserTools/BrowserTools.h"

#include <QJsonValue>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Policy/BrowserOpenRequestPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Cognition/Questions/GenericBrowserReferenceQuestion.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/Authority/SpokenPayloadBoundaryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolResults.h"

QM_LOGGING_CATEGORY(lcBrowserOpening, "browser-tools")

namespace qm {

namespace {

using IntentAuthority::stringArgument;

const QString kBrowserOpeningFrontmost = QStringLiteral("generic_frontmost");
const QString kBrowserOpeningFrontmostSearch = QStringLiteral("generic_frontmost_search");
const QString kBrowserOpeningNewPanelSearch = QStringLiteral("new_panel_search");
const QString kBrowserOpeningNode = QStringLiteral("browser_node");
const QString kBrowserOpeningNote = QStringLiteral("note");
const QString kBrowserOpeningEvidence = QStringLiteral("navigation_evidence");

bool browserOpeningAccepted(const std::optional<GenericBrowserReferenceSemanticProposal>& proposal) {
    return proposal &&
           (proposal->confidence == QLatin1String("high") || proposal->confidence == QLatin1String("medium"));
}

bool browserOpeningSearchMode(const GenericBrowserReferenceSemanticProposal& proposal) {
    return proposal.mode == kBrowserOpeningFrontmostSearch || proposal.mode == kBrowserOpeningNewPanelSearch;
}

// Only the user's own final words, planned by the trusted model and free of outside text,
// may bind a search query or stand in for a card the model named.
bool browserOpeningTrusted(const ToolExecutionContext& context) {
    return context.authorityIsFinal && context.hasFinalGeminiSemanticEnvelope() && !context.containsUntrustedContent;
}

QString browserOpeningTrimmed(const QJsonObject& args, const QString& key) {
    return stringArgument(args, key).value_or(QString()).trimmed();
}

QString browserOpeningAbsolute(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// A new card with nothing to wait for: found again after its creation, or not.
QJsonObject browserOpeningCreated(bool found, const QString& node,
                                  const std::optional<BrowserNavigationPolicy::Verdict>& verdict) {
    QJsonObject result{{GateKeys::kStatus, found ? QStringLiteral("succeeded") : QStringLiteral("failed")},
                       {GateKeys::kVerified, found},
                       {kBrowserOpeningNode, node},
                       {kBrowserOpeningNote, QStringLiteral("Browser panel created.")}};
    if (verdict) result.insert(kBrowserOpeningEvidence, verdict->evidence());
    return result;
}

}  // namespace

QCoro::Task<QJsonObject> BrowserTools::openBrowser(QJsonObject args, ToolExecutionContext context,
                                                   EffectCancellationTokenPtr token) {
    if (token->isCancelled())
        co_return QJsonObject{{GateKeys::kStatus, QStringLiteral("cancelled")}, {GateKeys::kVerified, false}};
    const QString proposed = browserOpeningTrimmed(args, QStringLiteral("url"));

    OpenPlan plan{.destination = proposed};
    if (BrowserOpenRequestPolicy::needsSearchIntent(proposed)) {
        auto asking = searchIntentProposal(context.userIntent);
        std::optional<GenericBrowserReferenceSemanticProposal> proposal = co_await asking;
        if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
        std::expected<OpenPlan, QJsonObject> settled = settleSearch(proposed, std::move(proposal), context);
        if (!settled) co_return settled.error();
        plan = std::move(*settled);
    }

    OpenTarget target;
    if (!plan.destination.isEmpty()) {
        const std::optional<QUrl> url = shapedAddress(plan.destination, context.userIntent);
        if (!url) co_return QJsonObject{{GateKeys::kError, QStringLiteral("That URL or search could not be parsed.")}};
        const QUrl judged = *url;
        // The verdict may wait on DNS for seconds: never on the main thread.
        auto judging = WorkerThread::run<BrowserNavigationPolicy::Verdict>(
            [judged] { return BrowserNavigationPolicy::evaluate(judged); });
        const BrowserNavigationPolicy::Verdict verdict = co_await judging;
        if (token->isCancelled())
            co_return QJsonObject{
                {GateKeys::kStatus, QStringLiteral("cancelled")},
                {GateKeys::kVerified, false},
                {kBrowserOpeningNote,
                 QStringLiteral(
                     "The browser request was cancelled after destination preflight and before navigation.")}};
        if (!verdict.allowed)
            co_return QJsonObject{
                {GateKeys::kError, QStringLiteral("The canvas browser only loads verified public web destinations.")},
                {kBrowserOpeningEvidence, verdict.evidence()}};
        target = OpenTarget{*url, verdict};
    }

    // The cards are looked at only now: others may have come or gone during the awaits.
    if (!m_canvas) co_return ToolResults::cancelledBeforeLocalCommit();
    std::expected<std::optional<FoundBrowser>, QJsonObject> chosen = chosenCard(args, plan, context);
    if (!chosen) co_return chosen.error();
    qCInfo(lcBrowserOpening, "open_browser card=%s url=%d search=%d", *chosen ? "reused" : "new", target.url ? 1 : 0,
           plan.exactQuery ? 1 : 0);
    if (*chosen) {
        auto opening = openInCard(std::move(**chosen), std::move(target), plan.exactQuery, token);
        QJsonObject result = co_await opening;
        co_return result;
    }
    auto opening = openInNewCard(std::move(target), plan.exactQuery, token);
    QJsonObject result = co_await opening;
    co_return result;
}

QCoro::Task<std::optional<GenericBrowserReferenceSemanticProposal>> BrowserTools::searchIntentProposal(
    QString userIntent) {
    const std::optional<QString> key = m_services.cachedAPIKey ? m_services.cachedAPIKey() : std::nullopt;
    if (!key || key->isEmpty() || !m_services.cognition) co_return std::nullopt;
    auto asking = GenericBrowserReferenceQuestion::ask(*m_services.cognition, *key, std::move(userIntent));
    std::optional<GenericBrowserReferenceSemanticProposal> proposal = co_await asking;
    co_return proposal;
}

std::expected<BrowserTools::OpenPlan, QJsonObject> BrowserTools::settleSearch(
    const QString& proposed, std::optional<GenericBrowserReferenceSemanticProposal> proposal,
    const ToolExecutionContext& context) {
    std::optional<QString> exactQuery;
    if (browserOpeningTrusted(context) && browserOpeningAccepted(proposal) && browserOpeningSearchMode(*proposal))
        exactQuery = SpokenPayloadBoundaryPolicy::derivePayload(context.userIntent, proposal->routingPrefix,
                                                                proposal->routingSuffix);
    if (!browserOpeningAccepted(proposal)) return std::unexpected(BrowserOpenRequestPolicy::unavailableResult());
    if (!browserOpeningSearchMode(*proposal))
        return OpenPlan{.destination = proposed, .exactQuery = std::nullopt, .proposal = std::move(proposal)};
    if (!exactQuery || exactQuery->isEmpty())
        return std::unexpected(ToolResults::failed(QStringLiteral(
            "The exact search query did not bind to the finalized request, so Quillmere did not navigate.")));
    const std::optional<QUrl> results = BrowserOpenRequestPolicy::searchURL(*exactQuery, proposed);
    if (!results) return std::unexpected(BrowserOpenRequestPolicy::unavailableResult());
    return OpenPlan{.destination = browserOpeningAbsolute(*results),
                    .exactQuery = std::move(exactQuery),
                    .proposal = std::move(proposal)};
}

std::optional<QUrl> BrowserTools::shapedAddress(const QString& destination, const QString& userIntent) {
    // An address without a scheme is a host when dotted and unspaced, else a web search.
    return BrowserNodeModel::destination(BrowserNavigationPolicy::secureTransportDefault(destination, userIntent));
}

std::expected<std::optional<BrowserTools::FoundBrowser>, QJsonObject> BrowserTools::chosenCard(
    const QJsonObject& args, const OpenPlan& plan, const ToolExecutionContext& context) const {
    const bool searchInNewCard =
        plan.exactQuery && plan.proposal && plan.proposal->mode == kBrowserOpeningNewPanelSearch;
    if (IntentAuthority::isTrueArgument(args, QStringLiteral("new_panel")) || searchInNewCard)
        return std::optional<FoundBrowser>();
    const QString reference = browserOpeningTrimmed(args, QStringLiteral("browser"));
    if (!reference.isEmpty()) {
        if (std::optional<FoundBrowser> named = m_services.binder->findBrowser(reference)) return named;
        const bool genericSurface =
            plan.proposal && browserOpeningAccepted(plan.proposal) &&
            (plan.proposal->mode == kBrowserOpeningFrontmost || plan.proposal->mode == kBrowserOpeningFrontmostSearch);
        if (!genericSurface || !browserOpeningTrusted(context))
            return std::unexpected(ToolResults::failed(QStringLiteral(
                "The named browser panel is not open, so Quillmere did not navigate a different panel.")));
    }
    return m_services.binder->findBrowser(std::nullopt);
}

QCoro::Task<QJsonObject> BrowserTools::openInNewCard(OpenTarget target, std::optional<QString> exactQuery,
                                                     EffectCancellationTokenPtr token) {
    const QPointer<CanvasStore> canvas = m_canvas;
    std::optional<CanvasNode> created;
    const std::optional<QUrl> url = target.url;
    // Nothing opened: the engine would end the whole application mapping another card.
    if (const std::optional<QString> refusal = canvas ? canvas->browserCardRefusal() : std::nullopt)
        co_return QJsonObject{{GateKeys::kError, *refusal}, {GateKeys::kStatus, QStringLiteral("failed")}};
    const bool committed =
        token->performIfActive([&] { created = canvas->addBrowserCommitted(url, std::nullopt, false, false); });
    if (!committed || !created) co_return ToolResults::cancelledBeforeLocalCommit();
    const QUuid id = created->id;
    canvas->bringToFront(id);
    const std::optional<CanvasNode> card = canvas->node(id);
    const auto* browser = card ? std::get_if<BrowserNodeContent>(&card->content) : nullptr;
    if (browser && browser->model && url) {
        auto receipt = openReceipt(browser->model, browserOpeningAbsolute(*url), 0, std::move(exactQuery), token);
        QJsonObject result = co_await receipt;
        result.insert(kBrowserOpeningNode, browserNode(id));
        co_return result;
    }
    co_return browserOpeningCreated(card.has_value(), browserNode(id), target.verdict);
}

QCoro::Task<QJsonObject> BrowserTools::openInCard(FoundBrowser card, OpenTarget target,
                                                  std::optional<QString> exactQuery, EffectCancellationTokenPtr token) {
    const QUuid id = card.node.id;
    const std::shared_ptr<BrowserNodeModel> model = card.model;
    if (!target.url) {
        if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
        bringToFront(id);
        co_return ToolResults::succeeded(
            true, {{kBrowserOpeningNode, browserNode(id)},
                   {kBrowserOpeningNote, QStringLiteral("Reused the browser panel already on the canvas.")}});
    }
    const QString address = browserOpeningAbsolute(*target.url);
    const quint64 source = model->navigationState().navigationGeneration;
    if (!model->navigate(address, token.get())) {
        if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
        co_return QJsonObject{
            {GateKeys::kError, QStringLiteral("The browser engine did not accept the preflighted destination.")}};
    }
    auto receipt = openReceipt(model, address, source, std::move(exactQuery), token);
    QJsonObject result = co_await receipt;
    result.insert(kBrowserOpeningNode, browserNode(id));
    // Raised whether or not the page was verified: the card did navigate.
    if (!token->isCancelled()) bringToFront(id);
    co_return result;
}

QCoro::Task<QJsonObject> BrowserTools::openReceipt(std::shared_ptr<BrowserNodeModel> model, QString url,
                                                   quint64 sourceGeneration, std::optional<QString> exactQuery,
                                                   EffectCancellationTokenPtr token) {
    auto waiting = model->awaitDirectNavigationReceipt(url, sourceGeneration, token);
    QJsonObject receipt = co_await waiting;
    if (!exactQuery) co_return receipt;
    auto verifying = model->verifySearchResult(*exactQuery, std::move(receipt), token);
    QJsonObject searched = co_await verifying;
    co_return searched;
}

}  // namespace qm
