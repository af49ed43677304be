// The router's own browser rows: history steps and reload, fill, click by text and page media,
// each a thin step over the bound card's own operation.
#include "Orchestrator/BrowserTools/BrowserTools.h"

#include <QJsonValue>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolResults.h"

QM_LOGGING_CATEGORY(lcBrowserPageActions, "browser-tools")

namespace qm {

namespace {

using IntentAuthority::isTrueArgument;
using IntentAuthority::stringArgument;

const QString kBrowserActionsPageUnbound = QStringLiteral("The browser action was not bound to one exact page.");
const QString kBrowserActionsElementUnbound =
    QStringLiteral("The browser action was not bound to one exact page element.");
const QString kBrowserActionsAction = QStringLiteral("action");

enum class BrowserHistoryStep { back, forward, reload };

std::optional<BrowserHistoryStep> browserHistoryStep(const QString& action) {
    if (action == QLatin1String("back")) return BrowserHistoryStep::back;
    if (action == QLatin1String("forward")) return BrowserHistoryStep::forward;
    if (action == QLatin1String("reload")) return BrowserHistoryStep::reload;
    return std::nullopt;
}

bool browserHistoryStarted(BrowserNodeModel& model, BrowserHistoryStep step, EffectCancellationToken* token) {
    switch (step) {
    case BrowserHistoryStep::back: return model.goBack(token);
    case BrowserHistoryStep::forward: return model.goForward(token);
    case BrowserHistoryStep::reload: return model.reload(token);
    }
    return false;
}

QJsonObject browserActionsError(const QString& message) { return QJsonObject{{GateKeys::kError, message}}; }

QJsonObject browserHistoryRefusal(BrowserHistoryStep step) {
    switch (step) {
    case BrowserHistoryStep::back:
        return ToolResults::failed(QStringLiteral("The browser had no page to go back to, so nothing changed."));
    case BrowserHistoryStep::forward:
        return ToolResults::failed(QStringLiteral("The browser had no page to go forward to, so nothing changed."));
    case BrowserHistoryStep::reload: break;
    }
    return ToolResults::failed(QStringLiteral("The browser had no page to reload, so nothing changed."));
}

}  // namespace

QCoro::Task<QJsonObject> BrowserTools::navigateBrowser(QJsonObject args, EffectCancellationTokenPtr token) {
    const QString action = stringArgument(args, kBrowserActionsAction).value_or(QString()).toLower();
    const std::optional<BrowserHistoryStep> step = browserHistoryStep(action);
    if (!step) co_return browserActionsError(QStringLiteral("Should the browser go back, go forward or reload?"));
    std::expected<BoundPage, QJsonObject> bound = boundPage(args, kBrowserActionsPageUnbound);
    if (!bound) co_return bound.error();
    const QUuid id = bound->card.node.id;
    const std::shared_ptr<BrowserNodeModel> model = bound->card.model;
    auto validating = bound->automation->validateBoundPage(
        bound->url, bound->generation, wireName(ToolName::browserNavigate), BrowserDestinationCheck::verify);
    if (std::optional<QJsonObject> changed = co_await validating) co_return *changed;
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const quint64 source = model->navigationState().navigationGeneration;
    if (!browserHistoryStarted(*model, *step, token.get())) {
        if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
        co_return browserHistoryRefusal(*step);
    }
    auto waiting = awaitNavigationStart(model, source, token);
    QJsonObject result = co_await waiting;
    result.insert(kBrowserActionsAction, action);
    co_return raisedWhenVerified(id, std::move(result));
}

// Verified once a new main-frame navigation began on the card; where it ends is the page's.
QCoro::Task<QJsonObject> BrowserTools::awaitNavigationStart(std::shared_ptr<BrowserNodeModel> model,
                                                            quint64 sourceGeneration,
                                                            EffectCancellationTokenPtr token) {
    Clock& clock = m_services.clock ? *m_services.clock : Clock::system();
    constexpr auto step = std::chrono::milliseconds(100);
    const Nanoseconds deadline = clock.uptime() + navigationStartWindow;
    while (model->navigationState().navigationGeneration <= sourceGeneration && !token->isCancelled() &&
           clock.uptime() < deadline) {
        auto sleeping = clock.sleep(step);
        (void)co_await sleeping;
    }
    if (model->navigationState().navigationGeneration > sourceGeneration)
        co_return ToolResults::succeeded(true, {{QStringLiteral("navigated_to"), model->currentURLString()}});
    QJsonObject uncertain{{GateKeys::kStatus, QStringLiteral("uncertain")},
                          {GateKeys::kVerified, false},
                          {QStringLiteral("note"), QStringLiteral("The browser accepted the navigation, but no new "
                                                                  "page began loading within 8 seconds.")}};
    if (token->isCancelled()) uncertain.insert(QStringLiteral("partial_changes_possible"), true);
    co_return uncertain;
}

QCoro::Task<QJsonObject> BrowserTools::fillBrowserField(QJsonObject args, EffectCancellationTokenPtr token) {
    std::expected<BoundPage, QJsonObject> bound = boundPage(args, kBrowserActionsElementUnbound);
    if (!bound) co_return bound.error();
    const std::optional<QString> domToken = stringArgument(args, GateKeys::kDomToken);
    if (!domToken) co_return browserActionsError(kBrowserActionsElementUnbound);
    const std::optional<QString> text = stringArgument(args, GateKeys::kText);
    if (!text) co_return browserActionsError(QStringLiteral("What should I type into the field?"));
    const bool submit = isTrueArgument(args, QStringLiteral("submit"));
    const QUuid id = bound->card.node.id;
    const std::shared_ptr<BrowserNodeModel> model = bound->card.model;
    // Only the gate marks a submission as a harmless search; the model's "_" keys never arrive.
    const bool boundSearch = submit && isTrueArgument(args, GateKeys::kDomSafeSearchNavigation);
    qCInfo(lcBrowserPageActions, "browser_fill mode=%s chars=%lld submit=%d", boundSearch ? "bound_search" : "field",
           static_cast<long long>(text->size()), submit ? 1 : 0);
    if (boundSearch) {
        const std::optional<QString> name = stringArgument(args, GateKeys::kDomName);
        const std::optional<QString> action = stringArgument(args, GateKeys::kDomFormAction);
        const std::optional<QString> method = stringArgument(args, GateKeys::kDomFormMethod);
        if (!name || !action || !method) co_return browserActionsError(kBrowserActionsElementUnbound);
        auto searching = bound->automation->navigateBoundSearch(*text, bound->url, bound->generation, *domToken, *name,
                                                                *action, *method, token);
        QJsonObject result = co_await searching;
        co_return raisedWhenVerified(id, std::move(result));
    }
    auto filling = bound->automation->fillField(*text, submit, bound->url, bound->generation, *domToken, token);
    QJsonObject result = co_await filling;
    co_return raisedWhenVerified(id, std::move(result));
}

QCoro::Task<QJsonObject> BrowserTools::clickBrowserText(QJsonObject args, EffectCancellationTokenPtr token) {
    std::expected<BoundPage, QJsonObject> bound = boundPage(args, kBrowserActionsElementUnbound);
    if (!bound) co_return bound.error();
    const std::optional<QString> domToken = stringArgument(args, GateKeys::kDomToken);
    if (!domToken) co_return browserActionsError(kBrowserActionsElementUnbound);
    // A control that is no link binds an empty destination: nothing to expect of it.
    std::optional<QString> href = stringArgument(args, GateKeys::kDomHref);
    if (href && href->isEmpty()) href.reset();
    const QUuid id = bound->card.node.id;
    const std::shared_ptr<BrowserNodeModel> model = bound->card.model;
    auto clicking = bound->automation->clickByText(bound->url, bound->generation, *domToken, href, token);
    QJsonObject result = co_await clicking;
    co_return raisedWhenVerified(id, std::move(result));
}

QCoro::Task<QJsonObject> BrowserTools::controlBrowserMedia(QJsonObject args, EffectCancellationTokenPtr token) {
    std::expected<BoundPage, QJsonObject> bound = boundPage(args, kBrowserActionsPageUnbound);
    if (!bound) co_return bound.error();
    QString action = stringArgument(args, kBrowserActionsAction).value_or(QStringLiteral("toggle")).toLower();
    const QUuid id = bound->card.node.id;
    const std::shared_ptr<BrowserNodeModel> model = bound->card.model;
    auto controlling = bound->automation->pageMedia(std::move(action), bound->url, bound->generation, token);
    QJsonObject result = co_await controlling;
    co_return raisedWhenVerified(id, std::move(result));
}

}  // namespace qm
