#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "DispatchAuthority/Authority/GenericBrowserReferenceSemanticProposal.h"
#include "Orchestrator/Binding/BrowserTargetBinder.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class BrowserCardPageAutomation;
class CanvasStore;
class Clock;
class CognitionService;
class ToolRouter;

// The voice model's canvas browser tools: opening a page or a search in a browser card, and
// reading, clicking, scrolling, navigating, filling and controlling the media of the page the
// gate bound. Every card is found through the binder's one resolution; a handler acts only
// on the card and page the gate's bindings name, and a card rises to the front only once
// its effect was accepted. Typed text is never logged. Main thread.
class BrowserTools {
public:
    struct Services {
        Clock* clock = nullptr;
        CanvasStore* canvas = nullptr;
        BrowserTargetBinder* binder = nullptr;
        // The question that tells a search in the browser from a specific page; none or no
        // key: no search intent can be settled and a search is not opened.
        CognitionService* cognition = nullptr;
        std::function<std::optional<QString>()> cachedAPIKey;
    };

    // How long a history step or reload may take to begin loading before it is uncertain.
    static constexpr std::chrono::seconds navigationStartWindow{8};

    explicit BrowserTools(Services services);

    // Installs the handlers when the canvas and the binder exist; the tools stay unavailable otherwise.
    void install(ToolRouter& router);

    // open_browser (and open_url): the destination proven public before anything loads, the
    // card chosen from the cards present after that proof, and the navigation receipt.
    QCoro::Task<QJsonObject> openBrowser(QJsonObject args, ToolExecutionContext context,
                                         EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> readBrowserPage(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> clickBrowserLink(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> scrollBrowser(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> navigateBrowser(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> fillBrowserField(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> clickBrowserText(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> controlBrowserMedia(QJsonObject args, EffectCancellationTokenPtr token);

    // How results name a browser card: the first 8 upper-case hexadecimal digits of its id.
    static QString browserNode(const QUuid& id);

private:
    using FoundBrowser = BrowserTargetBinder::FoundBrowser;

    // What the open request settled on before a card is chosen: the destination (empty for
    // none), the exact query a search was bound to, and the cognition service's proposal.
    struct OpenPlan {
        QString destination;
        std::optional<QString> exactQuery;
        std::optional<GenericBrowserReferenceSemanticProposal> proposal;
    };
    // The URL to load and the verdict that allowed it; both none for an empty destination.
    struct OpenTarget {
        std::optional<QUrl> url;
        std::optional<BrowserNavigationPolicy::Verdict> verdict;
    };
    // The bound page of a page action: the card as found now, the page address and generation.
    struct BoundPage {
        FoundBrowser card;
        BrowserCardPageAutomation* automation = nullptr;
        QString url;
        qint64 generation = 0;
    };

    // --- Opening (BrowserOpening.cpp)
    QCoro::Task<std::optional<GenericBrowserReferenceSemanticProposal>> searchIntentProposal(QString userIntent);
    static std::expected<OpenPlan, QJsonObject> settleSearch(
        const QString& proposed, std::optional<GenericBrowserReferenceSemanticProposal> proposal,
        const ToolExecutionContext& context);
    static std::optional<QUrl> shapedAddress(const QString& destination, const QString& userIntent);
    // The card to reuse, none for a new one, or the refusal of a named card that is not open.
    std::expected<std::optional<FoundBrowser>, QJsonObject> chosenCard(const QJsonObject& args, const OpenPlan& plan,
                                                                       const ToolExecutionContext& context) const;
    QCoro::Task<QJsonObject> openInNewCard(OpenTarget target, std::optional<QString> exactQuery,
                                           EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> openInCard(FoundBrowser card, OpenTarget target, std::optional<QString> exactQuery,
                                        EffectCancellationTokenPtr token);
    // The receipt of a navigation to `url`, read back as a search of `exactQuery` when one was bound.
    static QCoro::Task<QJsonObject> openReceipt(std::shared_ptr<BrowserNodeModel> model, QString url,
                                                quint64 sourceGeneration, std::optional<QString> exactQuery,
                                                EffectCancellationTokenPtr token);

    // --- Shared by the page tools
    // The card the bound id names, else the model's "browser" reference, else the front-most.
    std::optional<FoundBrowser> boundOrReferencedCard(const QJsonObject& args) const;
    // The card, page and generation the gate bound; the refusal to answer when any is missing.
    std::expected<BoundPage, QJsonObject> boundPage(const QJsonObject& args, const QString& unbound) const;
    void bringToFront(const QUuid& id) const;
    // Raises the card when the result is verified; the result unchanged.
    QJsonObject raisedWhenVerified(const QUuid& id, QJsonObject result) const;
    QCoro::Task<QJsonObject> awaitNavigationStart(std::shared_ptr<BrowserNodeModel> model, quint64 sourceGeneration,
                                                  EffectCancellationTokenPtr token);

    Services m_services;
    QPointer<CanvasStore> m_canvas;
    ToolRouter* m_router = nullptr;
};

}  // namespace qm
