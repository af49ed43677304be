#include "Orchestrator/Binding/BrowserTargetBinder.h"

#include <QUrl>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/Authority/WordRules.h"

namespace qm {

namespace {

using IntentAuthority::integerArgument;
using IntentAuthority::normalizedWords;
using IntentAuthority::stringArgument;

const QString kBrowser = QStringLiteral("browser");
const QString kNumber = QStringLiteral("number");
const QString kSelectionScope = QStringLiteral("selection_scope");
const QString kPageLinkScope = QStringLiteral("page_link");
const QString kField = QStringLiteral("field");
const QString kText = QStringLiteral("text");
const QString kWww = QStringLiteral("www.");

// A host compared without case and without any "www.", wherever it stands.
std::optional<QString> comparableHost(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url.host().toLower().remove(kWww);
}

// The needle read as an address; a bare host name is read behind "https://". Spaces make no
// address, so a sentence names no host.
std::optional<QString> needleHost(const QString& needle) {
    const QString address = needle.contains(QStringLiteral("://")) ? needle : QStringLiteral("https://") + needle;
    return comparableHost(QUrl(address, QUrl::StrictMode));
}

// One card kept: it; none kept: go on; several: nothing, and no later stage is tried.
enum class Stage { found, ambiguous, none };

template <typename Matches>
Stage onlyMatch(const QList<BrowserTargetBinder::FoundBrowser>& candidates, Matches matches,
                std::optional<BrowserTargetBinder::FoundBrowser>& found) {
    std::optional<BrowserTargetBinder::FoundBrowser> kept;
    for (const BrowserTargetBinder::FoundBrowser& candidate : candidates) {
        if (!matches(candidate)) continue;
        if (kept) return Stage::ambiguous;
        kept = candidate;
    }
    if (!kept) return Stage::none;
    found = std::move(kept);
    return Stage::found;
}

QString idText(const CanvasNode& node) { return StoredJson::uuidText(node.id); }

BoundDomElement boundElement(const QString& browserID, const BrowserElementBinding& element) {
    return {.browserIdText = browserID,
            .url = element.url,
            .generation = element.generation,
            .token = element.token,
            .kind = rawValue(element.kind),
            .fingerprintSHA256 = element.fingerprintSHA256,
            .label = element.label,
            .tag = element.tag,
            .inputType = element.inputType,
            .role = element.role,
            .href = element.href,
            .hasForm = element.hasForm,
            .name = element.name,
            .formAction = element.formAction,
            .formMethod = element.formMethod};
}

}  // namespace

BrowserTargetBinder::BrowserTargetBinder(CanvasStore* canvas) : m_canvas(canvas) {}

QList<BrowserTargetBinder::FoundBrowser> BrowserTargetBinder::browserCards() const {
    QList<FoundBrowser> cards;
    if (!m_canvas) return cards;
    for (const CanvasNode& node : m_canvas->nodes()) {
        const auto* browser = std::get_if<BrowserNodeContent>(&node.content);
        if (browser && browser->model) cards.append({node, browser->model});
    }
    return cards;
}

std::optional<BrowserTargetBinder::FoundBrowser> BrowserTargetBinder::findBrowser(
    const std::optional<QString>& reference) const {
    const QList<FoundBrowser> candidates = browserCards();
    if (candidates.isEmpty()) return std::nullopt;

    const QString needle = reference ? reference->trimmed().toLower() : QString();
    if (needle.isEmpty()) {
        const FoundBrowser* front = &candidates.first();
        for (const FoundBrowser& candidate : candidates)
            if (candidate.node.z > front->node.z) front = &candidate;
        return *front;
    }

    for (const FoundBrowser& candidate : candidates)
        if (idText(candidate.node).toLower() == needle) return candidate;

    const std::optional<QString> host = needleHost(needle);
    std::optional<FoundBrowser> found;
    const Stage exact = onlyMatch(
        candidates,
        [&](const FoundBrowser& card) {
            if (card.node.title.toLower() == needle || card.model->pageTitle().toLower() == needle) return true;
            return host && comparableHost(QUrl(card.model->currentURLString())) == host;
        },
        found);
    if (exact == Stage::found) return found;
    if (exact == Stage::ambiguous) return std::nullopt;

    const Stage contained = onlyMatch(
        candidates,
        [&](const FoundBrowser& card) {
            return card.node.title.toLower().contains(needle) || card.model->pageTitle().toLower().contains(needle) ||
                   idText(card.node).toLower().startsWith(needle);
        },
        found);
    if (contained == Stage::found) return found;
    if (contained == Stage::ambiguous) return std::nullopt;

    const QStringList words = normalizedWords(needle);
    const Stage run = onlyMatch(
        candidates,
        [&](const FoundBrowser& card) {
            return IntentAuthority::contains(words, normalizedWords(card.model->pageTitle()));
        },
        found);
    return run == Stage::found ? found : std::nullopt;
}

QCoro::Task<std::optional<BoundBrowserPage>> BrowserTargetBinder::bindBrowserPageTarget(QJsonObject args,
                                                                                        bool verifyDestination) {
    const std::optional<FoundBrowser> found = findBrowser(stringArgument(args, kBrowser));
    if (!found) co_return std::nullopt;
    const QString browserID = idText(found->node);
    const std::shared_ptr<BrowserNodeModel> model = found->model;
    const std::optional<BrowserPageBinding> page = co_await model->automationBinding(verifyDestination);
    if (!page) co_return std::nullopt;
    co_return BoundBrowserPage{browserID, page->url, page->title, page->generation};
}

QCoro::Task<std::optional<BoundBrowserLink>> BrowserTargetBinder::bindBrowserLinkTarget(QJsonObject args) {
    const std::optional<qint64> number = integerArgument(args, kNumber);
    if (!number) co_return std::nullopt;
    const std::optional<FoundBrowser> found = findBrowser(stringArgument(args, kBrowser));
    if (!found) co_return std::nullopt;
    const QString browserID = idText(found->node);
    const std::shared_ptr<BrowserNodeModel> model = found->model;
    const QString scope = stringArgument(args, kSelectionScope).value_or(kPageLinkScope);
    // The link as the last reading numbered it: the one the user was told of.
    const std::optional<BrowserNodeModel::PageLink> told = model->pageLink(*number, scope);

    BrowserLinkValidation validation = co_await model->validateLinkDestination(*number, scope);
    if (!validation.verified) {
        // The reading may be stale: read the page once more and check again, no further.
        const std::optional<BrowserPageBinding> page = co_await model->automationBinding(true);
        if (!page) co_return std::nullopt;
        (void)co_await model->readPage(page->url, page->generation);
        validation = co_await model->validateLinkDestination(*number, scope);
        if (!validation.verified) co_return std::nullopt;
    }

    if (!validation.evidence || !validation.evidence->requestedURL) co_return std::nullopt;
    const BrowserNavigationEvidence& evidence = *validation.evidence;
    const QString requested = *evidence.requestedURL;
    // The link may have changed while its destination was being checked.
    const std::optional<BrowserNodeModel::PageLink> link = model->pageLink(*number, scope);
    if (!link || link->href != requested) co_return std::nullopt;
    // A second reading that numbers another destination so is not the link the user chose.
    if (told && told->href != requested) co_return std::nullopt;
    const QUrl address(requested, QUrl::StrictMode);
    if (requested.isEmpty() || !address.isValid()) co_return std::nullopt;

    co_return BoundBrowserLink{.browserIdText = browserID,
                               .href = requested,
                               .host = evidence.normalizedHost.value_or(address.host()),
                               .addresses = evidence.resolvedAddresses.value_or(QStringList()),
                               .policyReason = evidence.reason.value_or(QString()),
                               .title = link->title};
}

QCoro::Task<std::optional<BoundDomElement>> BrowserTargetBinder::bindBrowserDOMTarget(QJsonObject args,
                                                                                      BrowserElementKind kind,
                                                                                      QString userIntent) {
    const QString query = stringArgument(args, kind == BrowserElementKind::field ? kField : kText).value_or(QString());
    // Blank words name no card: only a reference that says something may pick one.
    const std::optional<FoundBrowser> userCard =
        userIntent.trimmed().isEmpty() ? std::nullopt : findBrowser(userIntent);
    const std::optional<QString> modelReference =
        stringArgument(args, kBrowser).transform([](const QString& text) { return text.trimmed(); });
    const std::optional<FoundBrowser> modelCard = findBrowser(modelReference);

    if (kind == BrowserElementKind::field) {
        const std::optional<FoundBrowser> target = userCard ? userCard : modelCard;
        if (!target) co_return std::nullopt;
        const QString browserID = idText(target->node);
        const std::shared_ptr<BrowserNodeModel> model = target->model;
        const std::optional<BrowserElementBinding> element = co_await model->automationBinding(kind, query);
        if (!element) co_return std::nullopt;
        co_return boundElement(browserID, *element);
    }

    QList<FoundBrowser> candidates;
    if (userCard)
        candidates = {*userCard};
    else if (modelReference && !modelReference->isEmpty() && modelCard)
        candidates = {*modelCard};
    else
        candidates = browserCards();

    // Every candidate is asked, one after another: exactly one may bind.
    const bool wordsDiffer = query.trimmed().compare(userIntent.trimmed(), Qt::CaseInsensitive) != 0;
    std::optional<BoundDomElement> bound;
    int boundCards = 0;
    for (const FoundBrowser& candidate : candidates) {
        const QString browserID = idText(candidate.node);
        const std::shared_ptr<BrowserNodeModel> model = candidate.model;
        std::optional<BrowserElementBinding> element = co_await model->automationBinding(kind, query);
        if (!element && wordsDiffer) element = co_await model->automationBinding(kind, userIntent);
        if (!element) continue;
        ++boundCards;
        bound = boundElement(browserID, *element);
    }
    if (boundCards != 1) co_return std::nullopt;
    co_return bound;
}

}  // namespace qm
