#include "Canvas/Browser/Page/BrowserPageReader.h"

#include <QJsonArray>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"
#include "Core/Execution/WorkerThread.h"

namespace qm {

namespace {

const QString kReaderSearchResultScope = QStringLiteral("search_result");
constexpr qsizetype kReaderLinkLimit = 40;

QJsonObject readerError(const QString& text) { return QJsonObject{{QStringLiteral("error"), text}}; }

QJsonObject readerPageChangedBefore() {
    return readerError(QStringLiteral("The browser page changed before the action, so Quillmere stopped."));
}

QJsonObject readerPageChangedDuring() {
    return readerError(
        QStringLiteral("The browser page changed during destination verification, so Quillmere stopped."));
}

QJsonObject readerNoPage() { return readerError(QStringLiteral("The browser has no loaded public page.")); }

QJsonObject readerNotRead() {
    return readerError(QStringLiteral("Couldn't read the page — it may still be loading. Try again in a moment."));
}

QString readerNoLink(qint64 number) {
    return QStringLiteral("No link %1 in the last page reading — call read_browser_page again.").arg(number);
}

bool readerHolds(const BrowserNodeModel& model, const QString& expectedURL, qint64 generation) {
    return generation >= 0 && quint64(generation) == model.navigationState().navigationGeneration &&
           BrowserPageReader::currentAddress(model) == expectedURL;
}

// Numbers the answer's links by position; an entry the rules drop keeps its number unused.
QList<BrowserPageLink> readerLinks(const QJsonArray& entries, const QString& pageURL) {
    QList<BrowserPageLink> links;
    for (qsizetype position = 0; position < entries.size() && position < kReaderLinkLimit; ++position) {
        const QJsonObject entry = entries.at(position).toObject();
        const QJsonValue text = entry.value(QStringLiteral("t"));
        const QJsonValue href = entry.value(QStringLiteral("h"));
        if (!text.isString() || !href.isString()) continue;
        const bool isSearchResult = entry.value(QStringLiteral("r")) == QJsonValue(true);
        const std::optional<QString> target =
            BrowserAutomationResultPolicy::canonicalSearchResultHref(href.toString(), pageURL, isSearchResult);
        if (!target) continue;
        links.append(BrowserPageLink{position + 1, text.toString(), *target, isSearchResult});
    }
    return links;
}

QJsonObject readerResult(const QJsonObject& answer, const QList<BrowserPageLink>& links, const QJsonObject& evidence) {
    QJsonArray numbered;
    QJsonArray searchResults;
    QJsonArray targets;
    qint64 searchNumber = 0;
    for (const BrowserPageLink& link : links) {
        numbered.append(QStringLiteral("%1. %2").arg(link.index).arg(link.title));
        if (link.isSearchResult) searchResults.append(QStringLiteral("%1. %2").arg(++searchNumber).arg(link.title));
        targets.append(QJsonObject{{QStringLiteral("number"), link.index},
                                   {QStringLiteral("title"), link.title},
                                   {QStringLiteral("href"), link.href},
                                   {QStringLiteral("host"), QUrl(link.href).host()}});
    }
    return QJsonObject{{QStringLiteral("title"), answer.value(QStringLiteral("title")).toString()},
                       {QStringLiteral("url"), answer.value(QStringLiteral("url")).toString()},
                       {QStringLiteral("links"), numbered},
                       {QStringLiteral("search_results"), searchResults},
                       {QStringLiteral("link_targets"), targets},
                       {QStringLiteral("page_text"), answer.value(QStringLiteral("text")).toString()},
                       {QStringLiteral("navigation_evidence"), evidence}};
}

// A reader's view of the card's address that tolerates a card already gone.
std::optional<QString> readerAddress(const QPointer<BrowserNodeModel>& model) {
    if (!model) return std::nullopt;
    return BrowserPageReader::currentAddress(*model);
}

QString readerLinkStatus(bool allowed) {
    return allowed ? QStringLiteral("verified_public_destination") : QStringLiteral("blocked_destination");
}

QJsonObject readerEvidence(const BrowserNavigationPolicy::Verdict& verdict, const QString& phase) {
    QJsonObject evidence = verdict.evidence();
    evidence.insert(QStringLiteral("phase"), phase);
    return evidence;
}

}  // namespace

std::optional<QString> BrowserPageReader::currentAddress(const BrowserNodeModel& model) {
    const BrowserEngine* engine = model.engine();
    if (!engine || engine->url().isEmpty()) return std::nullopt;
    return engine->url().toString(QUrl::FullyEncoded);
}

QCoro::Task<BrowserNavigationPolicy::Verdict> BrowserPageReader::verdictOffMainThread(QUrl url) {
    // Started as a named task, not awaited as a temporary: GCC 12 destroys the temporaries
    // of an awaited call's arguments twice.
    auto judging =
        WorkerThread::run<BrowserNavigationPolicy::Verdict>([url] { return BrowserNavigationPolicy::evaluate(url); });
    co_return co_await judging;
}

bool BrowserPageReader::pageLinkSnapshotIsCurrent(const BrowserNodeModel& model) {
    const BrowserPageReadState& reading = model.pageReadState();
    return reading.lastPageReadGeneration &&
           *reading.lastPageReadGeneration == model.navigationState().navigationGeneration &&
           reading.lastPageReadURL == currentAddress(model);
}

std::optional<BrowserPageLink> BrowserPageReader::pageLink(const BrowserNodeModel& model, qint64 number,
                                                           const QString& selectionScope) {
    if (number < 1) return std::nullopt;
    const bool searchResults = selectionScope == kReaderSearchResultScope;
    qint64 counted = 0;
    for (const BrowserPageLink& link : model.pageReadState().lastPageLinks) {
        if (searchResults ? (link.isSearchResult && ++counted == number) : link.index == number) return link;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> BrowserPageReader::validateCurrentPageForAutomation(QString phase) {
    const QPointer<BrowserNodeModel> model = m_model;
    const std::optional<QString> address = readerAddress(model);
    if (!address) co_return readerNoPage();
    const quint64 generation = model->navigationState().navigationGeneration;
    const BrowserNavigationPolicy::Verdict verdict = co_await verdictOffMainThread(QUrl(*address));
    if (!model || model->navigationState().navigationGeneration != generation || currentAddress(*model) != address)
        co_return readerPageChangedDuring();

    const QJsonObject evidence = readerEvidence(verdict, phase);
    model->navigationState().lastNavigationEvidence = evidence;
    if (verdict.allowed) co_return std::nullopt;
    // Stopping the load keeps a page that is no longer public from going further.
    if (BrowserEngine* engine = model->engine()) engine->stop();
    QJsonObject blocked = readerError(
        QStringLiteral("The page's destination is no longer verified as public, so browser automation was blocked."));
    blocked.insert(QStringLiteral("navigation_evidence"), evidence);
    co_return blocked;
}

QCoro::Task<std::optional<QJsonObject>> BrowserPageReader::validateBoundPage(QString expectedURL, qint64 generation,
                                                                             QString phase,
                                                                             BrowserDestinationCheck check) {
    const QPointer<BrowserNodeModel> model = m_model;
    if (!model || !readerHolds(*model, expectedURL, generation)) co_return readerPageChangedBefore();
    if (check == BrowserDestinationCheck::bindingOnly) co_return std::nullopt;
    std::optional<QJsonObject> refused = co_await validateCurrentPageForAutomation(std::move(phase));
    if (refused) co_return refused;
    if (!model || !readerHolds(*model, expectedURL, generation)) co_return readerPageChangedDuring();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> BrowserPageReader::guardBoundAction(QString expectedURL, qint64 generation,
                                                                            QString phase,
                                                                            EffectCancellationTokenPtr token) {
    const QJsonObject cancelled{{QStringLiteral("status"), QStringLiteral("cancelled")},
                                {QStringLiteral("verified"), false}};
    if (token && token->isCancelled()) co_return cancelled;
    auto checking =
        validateBoundPage(std::move(expectedURL), generation, std::move(phase), BrowserDestinationCheck::verify);
    std::optional<QJsonObject> refused = co_await checking;
    if (refused) co_return refused;
    if (token && token->isCancelled()) co_return cancelled;
    co_return std::nullopt;
}

QCoro::Task<QJsonObject> BrowserPageReader::readPage(std::optional<QString> expectedURL,
                                                     std::optional<qint64> generation) {
    if (expectedURL.has_value() != generation.has_value())
        co_return readerError(QStringLiteral("The browser read binding was incomplete."));
    std::optional<QJsonObject> refused;
    if (expectedURL)
        refused = co_await validateBoundPage(*expectedURL, *generation, QStringLiteral("read_page"),
                                             BrowserDestinationCheck::verify);
    else
        refused = co_await validateCurrentPageForAutomation(QStringLiteral("read_page"));
    if (refused) co_return *refused;

    const QPointer<BrowserNodeModel> model = m_model;
    const std::optional<QString> address = readerAddress(model);
    if (!address) co_return readerNoPage();
    QString expected = *address;
    if (expectedURL) expected = *expectedURL;
    const quint64 readingGeneration = model->navigationState().navigationGeneration;
    if (generation && (*generation < 0 || quint64(*generation) != readingGeneration || *address != expected))
        co_return readerError(QStringLiteral("The bound browser page changed before its content was read."));

    const std::optional<QVariant> value = co_await BrowserScriptBridge::evaluate(
        model->engine(), readingScript(expected), BrowserEngine::automationWorld);
    const std::optional<QJsonObject> answer = BrowserScriptBridge::answerObject(value);
    if (!answer || !model || model->navigationState().navigationGeneration != readingGeneration ||
        currentAddress(*model) != expected || answer->value(QStringLiteral("mismatch")) == QJsonValue(true) ||
        answer->value(QStringLiteral("url")) != QJsonValue(expected))
        co_return readerNotRead();

    const QList<BrowserPageLink> links = readerLinks(answer->value(QStringLiteral("links")).toArray(), expected);
    model->setLastPageReading(BrowserPageReading{expected, qint64(readingGeneration), links,
                                                 answer->value(QStringLiteral("text")).toString()});
    co_return readerResult(*answer, links, model->navigationState().lastNavigationEvidence);
}

QCoro::Task<QJsonObject> BrowserPageReader::validateLinkDestination(qint64 number, QString selectionScope) {
    const QPointer<BrowserNodeModel> model = m_model;
    if (!model || !pageLinkSnapshotIsCurrent(*model))
        co_return readerError(QStringLiteral("The page changed since it was read — call read_browser_page again."));
    const std::optional<BrowserPageLink> link = pageLink(*model, number, selectionScope);
    if (!link) co_return readerError(readerNoLink(number));
    const QUrl address(link->href, QUrl::StrictMode);
    if (link->href.isEmpty() || !address.isValid())
        co_return readerError(QStringLiteral("That link's address is invalid."));

    const BrowserNavigationPolicy::Verdict verdict = co_await verdictOffMainThread(address);
    const auto sameLink = [&](const BrowserPageLink& other) {
        return other.title == link->title && other.href == link->href;
    };
    if (!model || !pageLinkSnapshotIsCurrent(*model) ||
        std::ranges::none_of(model->pageReadState().lastPageLinks, sameLink))
        co_return readerError(
            QStringLiteral("The page changed while that link was being verified. Read the page again."));

    const QJsonObject evidence = readerEvidence(verdict, QStringLiteral("link_confirmation"));
    model->navigationState().lastNavigationEvidence = evidence;
    co_return QJsonObject{{QStringLiteral("status"), readerLinkStatus(verdict.allowed)},
                          {QStringLiteral("verified"), verdict.allowed},
                          {QStringLiteral("link_number"), number},
                          {QStringLiteral("link_title"), link->title},
                          {QStringLiteral("navigation_evidence"), evidence}};
}

}  // namespace qm
