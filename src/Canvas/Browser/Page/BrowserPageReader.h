#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include "Canvas/Browser/Card/BrowserPageAutomation.h"
#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class BrowserNodeModel;

// Whether a page guard also asks the policy again that the page is still public.
enum class BrowserDestinationCheck { bindingOnly, verify };

// Reads the card's page as text and numbered links, keeps the reading on the card, and
// runs the two guards every page-bound action runs first: the page is still the bound one,
// and it is still a verified public destination. Results are tool-result dictionaries
// whose "error" sentence speaks to the voice model. Page text and titles are data only.
// Keeps no state of its own; main thread only, the policy's verdicts on a worker thread.
class BrowserPageReader {
public:
    explicit BrowserPageReader(QPointer<BrowserNodeModel> model) : m_model(std::move(model)) {}

    // The reading ("title", "url", "links", "search_results", "link_targets", "page_text",
    // "navigation_evidence") or {"error"}. Bound to the page by both arguments, or neither.
    QCoro::Task<QJsonObject> readPage(std::optional<QString> expectedURL, std::optional<qint64> generation);
    // None while the page still holds the binding; else the error result.
    QCoro::Task<std::optional<QJsonObject>> validateBoundPage(QString expectedURL, qint64 generation, QString phase,
                                                              BrowserDestinationCheck check);
    // What a bound page action checks before it touches the page: its token is not cancelled,
    // the page still holds the binding and is still a verified public destination, and the
    // token still not cancelled after that check. None to go on; else the result to return.
    QCoro::Task<std::optional<QJsonObject>> guardBoundAction(QString expectedURL, qint64 generation, QString phase,
                                                             EffectCancellationTokenPtr token);
    // None while the page on screen is loaded and still a verified public destination; else
    // the error result. A page no longer public stops loading.
    QCoro::Task<std::optional<QJsonObject>> validateCurrentPageForAutomation(QString phase);
    // The numbered link's destination checked by the policy, or {"error"}.
    QCoro::Task<QJsonObject> validateLinkDestination(qint64 number, QString selectionScope);

    // Whether the card's last reading still describes the page on screen.
    static bool pageLinkSnapshotIsCurrent(const BrowserNodeModel& model);
    // With "search_result" the number counts search results only, from 1; otherwise it is
    // the link's own number. None below 1.
    static std::optional<BrowserPageLink> pageLink(const BrowserNodeModel& model, qint64 number,
                                                   const QString& selectionScope);
    // The web view's current absolute address; none when it has none.
    static std::optional<QString> currentAddress(const BrowserNodeModel& model);
    // The reading script for a page expected at `expectedURL`: one expression answering JSON text.
    static QString readingScript(const QString& expectedURL);
    // The policy's full verdict, worked out on a worker thread (DNS may block for seconds).
    static QCoro::Task<BrowserNavigationPolicy::Verdict> verdictOffMainThread(QUrl url);

private:
    QPointer<BrowserNodeModel> m_model;
};

}  // namespace qm
