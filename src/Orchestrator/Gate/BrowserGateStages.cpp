#include "Orchestrator/Gate/BrowserGateStages.h"

#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Binding/BrowserTargetBinder.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GatePayloadLog.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

namespace {

using GateResults::failedResult;

// The page tools that act on one element of the page rather than the page.
std::optional<BrowserElementKind> elementKind(ToolName name) {
    switch (name) {
    case ToolName::browserFill: return BrowserElementKind::field;
    case ToolName::browserClickText: return BrowserElementKind::click;
    default: return std::nullopt;
    }
}

}  // namespace

QCoro::Task<std::optional<QJsonObject>> BrowserGateStages::bindLink(QPointer<Orchestrator> gate, GateCall& call) {
    if (call.name != ToolName::clickBrowserLink) co_return std::nullopt;
    auto binding = gate->browserBinder().bindBrowserLinkTarget(call.args);
    std::optional<BoundBrowserLink> link = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    if (!link)
        co_return gate->endCall(
            call,
            failedResult(QStringLiteral(
                "That numbered browser link is no longer available. Read the page again before clicking.")),
            true);
    // A destination that reported no addresses carries none.
    if (link->addresses && link->addresses->isEmpty()) link->addresses.reset();
    call.bindings.link = std::move(*link);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> BrowserGateStages::bindPageTargets(QPointer<Orchestrator> gate,
                                                                           GateCall& call) {
    if (!toolRow(call.name).has(ToolTrait::pageBoundBrowser)) co_return std::nullopt;
    BrowserTargetBinder& binder = gate->browserBinder();

    if (const std::optional<BrowserElementKind> kind = elementKind(call.name)) {
        auto binding = binder.bindBrowserDOMTarget(call.args, *kind, call.context.userIntent);
        std::optional<BoundDomElement> element = co_await std::move(binding);
        if (!gate) co_return std::nullopt;
        if (!element) {
            qCInfo(lcGatePayload, "%s EARLY-FAIL dom_target_unbound kind=%s", toolRow(call.name).wire,
                   qUtf8Printable(rawValue(*kind)));
            co_return gate->endCall(call,
                                    failedResult(QStringLiteral("The requested browser field/control was not one "
                                                                "exact stable target. Use a more specific label and "
                                                                "try again."),
                                                 {.failureCode = QStringLiteral("browser_dom_target_unbound")}),
                                    true);
        }
        // Nothing bound before survives: the element names its own card and page.
        call.bindings.page = {};
        call.bindings.link = {};
        call.bindings.dom = std::move(*element);
        co_return std::nullopt;
    }

    const bool scroll = call.name == ToolName::scrollBrowser;
    // A scroll meant for no card scrolls the visible application instead.
    if (scroll && !binder.findBrowser(IntentAuthority::stringArgument(call.args, QStringLiteral("browser")))) {
        call.bindings.directAppScroll = true;
        co_return std::nullopt;
    }
    auto binding = binder.bindBrowserPageTarget(call.args, /*verifyDestination*/ !scroll);
    std::optional<BoundBrowserPage> page = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    if (!page)
        co_return gate->endCall(call,
                                failedResult(QStringLiteral("That browser panel or page changed before the action. "
                                                            "Select the page again and retry.")),
                                true);
    call.bindings.page = std::move(*page);
    call.bindings.directAppScroll = false;
    co_return std::nullopt;
}

}  // namespace qm
