#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Canvas/Browser/Card/BrowserPageAutomation.h"
#include "Canvas/Store/CanvasNode.h"
#include "Orchestrator/Gate/GateBindings.h"

namespace qm {

class BrowserNodeModel;
class CanvasStore;

// Binds a browser effect to one card of the canvas, its page as it stood, and a numbered
// link or one element of it, before the effect runs. The bindings carry the card's id, never
// the card: after an await the card may be gone or show another page, so the handler finds
// it again by id and the page checks its generation and tokens. Main thread only.
class BrowserTargetBinder {
public:
    // One browser card as it stood when found, and its model, which the card keeps owning.
    struct FoundBrowser {
        CanvasNode node;
        std::shared_ptr<BrowserNodeModel> model;
    };

    explicit BrowserTargetBinder(CanvasStore* canvas);

    // The one card a reference names: its id, title, page title, host, a fragment of these,
    // or a sentence holding a page title. Without a reference the front-most card. None when
    // no card matches, or several match equally well; never a guess.
    std::optional<FoundBrowser> findBrowser(const std::optional<QString>& reference) const;

    // The current page of the card "browser" names; with `verifyDestination` only while it is
    // still a verified public destination.
    QCoro::Task<std::optional<BoundBrowserPage>> bindBrowserPageTarget(QJsonObject args, bool verifyDestination);
    // The numbered link of the card's last reading whose destination was verified, reading
    // the page once more when the first check fails; the second reading binds it only while it
    // leads where the last reading said.
    QCoro::Task<std::optional<BoundBrowserLink>> bindBrowserLinkTarget(QJsonObject args);
    // Exactly one field or control of one card's page; the user's own words name the card
    // before the model's "browser" does.
    QCoro::Task<std::optional<BoundDomElement>> bindBrowserDOMTarget(QJsonObject args, BrowserElementKind kind,
                                                                     QString userIntent);

private:
    QList<FoundBrowser> browserCards() const;

    CanvasStore* m_canvas = nullptr;
};

}  // namespace qm
