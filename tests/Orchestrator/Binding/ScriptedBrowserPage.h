#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QHash>
#include <QList>
#include <QString>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Card/BrowserPageAutomation.h"
#include "Canvas/Store/CanvasNode.h"
#include "Support/ScriptedBrowserEngine.h"

namespace qm::test {

// A card's page as a test scripts it: the page binding, the elements each query binds, the
// link checks in the order they answer and the reading a read answers. It records what it
// was asked. `meanwhile` runs inside a link check, before it answers: the page moving on
// while the destination is evaluated.
class ScriptedBrowserPage : public BrowserPageAutomation {
public:
    std::optional<BrowserPageBinding> page;
    QHash<QString, BrowserElementBinding> elements;
    // Each check answers the next; the last answers again.
    QList<BrowserLinkValidation> validations;
    std::function<void()> meanwhile;
    std::optional<BrowserPageReading> reading;

    QList<bool> pageChecks;
    QList<std::pair<BrowserElementKind, QString>> elementQueries;
    QList<std::pair<qint64, QString>> linkChecks;
    QList<std::pair<std::optional<QString>, std::optional<qint64>>> reads;

    QCoro::Task<std::optional<BrowserPageBinding>> automationBinding(bool verifyDestination) override {
        pageChecks.append(verifyDestination);
        // A copy: a returned member would be moved from.
        std::optional<BrowserPageBinding> answer = page;
        co_return answer;
    }

    QCoro::Task<std::optional<BrowserElementBinding>> automationBinding(BrowserElementKind kind,
                                                                        QString query) override {
        elementQueries.append({kind, query});
        const auto found = elements.constFind(query.trimmed().toLower());
        if (found == elements.constEnd() || found->kind != kind) co_return std::nullopt;
        BrowserElementBinding answer = *found;
        co_return answer;
    }

    QCoro::Task<BrowserLinkValidation> validateLinkDestination(qint64 number, QString selectionScope) override {
        linkChecks.append({number, selectionScope});
        if (meanwhile) std::exchange(meanwhile, {})();
        if (validations.isEmpty()) co_return BrowserLinkValidation{};
        const BrowserLinkValidation answer = validations.first();
        if (validations.size() > 1) validations.removeFirst();
        co_return answer;
    }

    QCoro::Task<std::expected<BrowserPageReading, QString>> readPage(std::optional<QString> expectedURL,
                                                                     std::optional<qint64> generation) override {
        reads.append({expectedURL, generation});
        if (!reading) co_return std::unexpected(QStringLiteral("The page could not be read."));
        BrowserPageReading answer = *reading;
        co_return answer;
    }
};

// A browser card for the canvas, its page scripted by `page` (none: no automation).
inline CanvasNode browserCard(const QString& title, const QString& pageTitle, const QString& url, double z,
                              std::shared_ptr<ScriptedBrowserPage> page = {}) {
    auto engine = std::make_unique<ScriptedBrowserEngine>();
    ScriptedBrowserEngine& shown = *engine;
    auto model = std::make_shared<BrowserNodeModel>(std::move(engine), std::nullopt, true, false);
    shown.showPage(QUrl(url), pageTitle);
    if (page) model->setAutomation(page);
    CanvasNode card;
    card.id = model->id;
    card.content = BrowserNodeContent{model};
    card.title = title;
    card.z = z;
    return card;
}

inline std::shared_ptr<BrowserNodeModel> modelOf(const CanvasNode& card) {
    return std::get<BrowserNodeContent>(card.content).model;
}

// A verified check of a link to `href`, with the evidence's parts as given.
inline BrowserLinkValidation verifiedLink(const QString& href, std::optional<QString> host = std::nullopt,
                                          std::optional<QStringList> addresses = std::nullopt,
                                          std::optional<QString> reason = std::nullopt) {
    BrowserLinkValidation validation;
    validation.status = QStringLiteral("verified_public_destination");
    validation.verified = true;
    validation.evidence = BrowserNavigationEvidence{.requestedURL = href,
                                                    .normalizedHost = std::move(host),
                                                    .resolvedAddresses = std::move(addresses),
                                                    .reason = std::move(reason),
                                                    .allowed = true,
                                                    .phase = QStringLiteral("link_confirmation")};
    return validation;
}

inline BrowserLinkValidation staleReading() {
    BrowserLinkValidation validation;
    validation.error = QStringLiteral("The page changed since it was read.");
    return validation;
}

}  // namespace qm::test
