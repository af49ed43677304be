#include "Orchestrator/BrowserTools/BrowserTools.h"

#include <QJsonValue>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/OutsideData.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

using IntentAuthority::integerArgument;
using IntentAuthority::stringArgument;

const QString kBrowserToolsBrowser = QStringLiteral("browser");
const QString kBrowserToolsNoCardOpen = QStringLiteral("No browser is open on the canvas.");

QJsonObject browserToolsError(const QString& message) { return QJsonObject{{GateKeys::kError, message}}; }

}  // namespace

BrowserTools::BrowserTools(Services services) : m_services(std::move(services)), m_canvas(m_services.canvas) {}

void BrowserTools::install(ToolRouter& router) {
    if (!m_services.canvas || !m_services.binder) return;
    m_router = &router;
    using Token = EffectCancellationTokenPtr;
    router.setHandler(ToolName::openBrowser, [this](QJsonObject args, ToolExecutionContext context, Token token) {
        return openBrowser(std::move(args), std::move(context), std::move(token));
    });
    const struct {
        ToolName tool;
        QCoro::Task<QJsonObject> (BrowserTools::*run)(QJsonObject, EffectCancellationTokenPtr);
    } pageTools[] = {
        {ToolName::readBrowserPage, &BrowserTools::readBrowserPage},
        {ToolName::clickBrowserLink, &BrowserTools::clickBrowserLink},
        {ToolName::scrollBrowser, &BrowserTools::scrollBrowser},
        {ToolName::browserNavigate, &BrowserTools::navigateBrowser},
        {ToolName::browserFill, &BrowserTools::fillBrowserField},
        {ToolName::browserClickText, &BrowserTools::clickBrowserText},
        {ToolName::browserMedia, &BrowserTools::controlBrowserMedia},
    };
    for (const auto& tool : pageTools) {
        router.setHandler(tool.tool, [this, run = tool.run](QJsonObject args, ToolExecutionContext, Token token) {
            return (this->*run)(std::move(args), std::move(token));
        });
    }
}

QString BrowserTools::browserNode(const QUuid& id) { return ToolResults::terminalID(id); }

// --- Shared by the page tools ----------------------------------------------------------

std::optional<BrowserTools::FoundBrowser> BrowserTools::boundOrReferencedCard(const QJsonObject& args) const {
    std::optional<QString> reference = stringArgument(args, GateKeys::kBrowserID);
    if (!reference) reference = stringArgument(args, kBrowserToolsBrowser);
    return m_services.binder->findBrowser(reference);
}

std::expected<BrowserTools::BoundPage, QJsonObject> BrowserTools::boundPage(const QJsonObject& args,
                                                                            const QString& unbound) const {
    const std::optional<QString> browserID = stringArgument(args, GateKeys::kBrowserID);
    const std::optional<QString> url = stringArgument(args, GateKeys::kPageUrl);
    const std::optional<qint64> generation = integerArgument(args, GateKeys::kPageGeneration);
    // Without the bound id the front-most card would stand in for the one the gate checked.
    if (!browserID || !url || !generation) return std::unexpected(browserToolsError(unbound));
    std::optional<FoundBrowser> card = m_services.binder->findBrowser(browserID);
    if (!card) return std::unexpected(browserToolsError(kBrowserToolsNoCardOpen));
    BrowserCardPageAutomation* automation = card->model->pageAutomation();
    if (!automation) return std::unexpected(browserToolsError(unbound));
    return BoundPage{std::move(*card), automation, *url, *generation};
}

void BrowserTools::bringToFront(const QUuid& id) const {
    if (m_canvas) m_canvas->bringToFront(id);
}

QJsonObject BrowserTools::raisedWhenVerified(const QUuid& id, QJsonObject result) const {
    if (result.value(GateKeys::kVerified) == QJsonValue(true)) bringToFront(id);
    return result;
}

// --- Reading, clicking a numbered link, scrolling ----------------------------------------

QCoro::Task<QJsonObject> BrowserTools::readBrowserPage(QJsonObject args, EffectCancellationTokenPtr token) {
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    // No bound id means the front-most card; an id of a card since closed matches none.
    const std::optional<FoundBrowser> card = m_services.binder->findBrowser(stringArgument(args, GateKeys::kBrowserID));
    if (!card)
        co_return browserToolsError(QStringLiteral("No browser is open on the canvas — use open_browser first."));
    const std::optional<QString> url = stringArgument(args, GateKeys::kPageUrl);
    const std::optional<qint64> generation = integerArgument(args, GateKeys::kPageGeneration);
    BrowserCardPageAutomation* automation = card->model->pageAutomation();
    if (!url || !generation || !automation)
        co_return browserToolsError(QStringLiteral("The browser read was not bound to one exact page."));
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    bringToFront(card->node.id);
    const std::shared_ptr<BrowserNodeModel> model = card->model;
    auto reading = automation->readPageResult(*url, *generation);
    QJsonObject result = co_await reading;
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (result.contains(QStringLiteral("error"))) co_return result;
    co_return OutsideData::marked(std::move(result), QStringLiteral("a web page"),
                                  {QStringLiteral("title"), QStringLiteral("page_text"), QStringLiteral("links"),
                                   QStringLiteral("search_results"), QStringLiteral("link_targets")});
}

QCoro::Task<QJsonObject> BrowserTools::clickBrowserLink(QJsonObject args, EffectCancellationTokenPtr token) {
    const std::optional<FoundBrowser> card = boundOrReferencedCard(args);
    if (!card) co_return browserToolsError(kBrowserToolsNoCardOpen);
    const std::optional<qint64> number = integerArgument(args, QStringLiteral("number"));
    if (!number) co_return browserToolsError(QStringLiteral("Which link number should I open?"));
    const QString scope = stringArgument(args, QStringLiteral("selection_scope")).value_or(QStringLiteral("page_link"));
    const std::optional<QString> href = stringArgument(args, GateKeys::kHref);
    BrowserCardPageAutomation* automation = card->model->pageAutomation();
    if (!href || !automation)
        co_return browserToolsError(QStringLiteral("The link destination was not bound before confirmation."));
    const QUuid id = card->node.id;
    const std::shared_ptr<BrowserNodeModel> model = card->model;
    // The token goes to the card: it decides what a cancel means for a navigation under way.
    auto clicking = automation->clickLinkAndAwaitReceipt(*number, scope, *href, token);
    QJsonObject result = co_await clicking;
    co_return raisedWhenVerified(id, std::move(result));
}

QCoro::Task<QJsonObject> BrowserTools::scrollBrowser(QJsonObject args, EffectCancellationTokenPtr token) {
    if (IntentAuthority::isTrueArgument(args, GateKeys::kDirectAppScroll)) {
        if (m_router) {
            if (std::optional<QJsonObject> blocked = m_router->accessibilityBlocker()) co_return *blocked;
        }
        // No driver here scrolls another application's window.
        co_return ToolResults::notAvailable();
    }
    const std::optional<FoundBrowser> card = boundOrReferencedCard(args);
    if (!card) co_return browserToolsError(kBrowserToolsNoCardOpen);
    const std::optional<QString> url = stringArgument(args, GateKeys::kPageUrl);
    const std::optional<qint64> generation = integerArgument(args, GateKeys::kPageGeneration);
    BrowserCardPageAutomation* automation = card->model->pageAutomation();
    if (!url || !generation || !automation)
        co_return browserToolsError(QStringLiteral("The scroll was not bound to a browser page."));
    const QUuid id = card->node.id;
    const std::shared_ptr<BrowserNodeModel> model = card->model;
    auto validating = automation->validateBoundPage(*url, *generation, wireName(ToolName::scrollBrowser),
                                                    BrowserDestinationCheck::bindingOnly);
    if (std::optional<QJsonObject> changed = co_await validating) co_return *changed;
    if (token->isCancelled())
        co_return QJsonObject{{GateKeys::kStatus, QStringLiteral("cancelled")}, {GateKeys::kVerified, false}};
    bringToFront(id);
    const QString direction =
        stringArgument(args, QStringLiteral("direction")).value_or(QStringLiteral("down")).toLower();
    BrowserCardPageAutomation* current = model->pageAutomation();
    if (!current) co_return browserToolsError(QStringLiteral("The scroll was not bound to a browser page."));
    auto scrolling = current->scroll(direction, *url, *generation, token);
    QJsonObject result = co_await scrolling;
    co_return result;
}

}  // namespace qm
