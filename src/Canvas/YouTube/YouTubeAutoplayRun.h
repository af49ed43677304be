#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtGlobal>

#include "Core/Media/MediaCatalogResolutionPolicy.h"
#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class BrowserNodeModel;

// Turns a play request's results page into one chosen video or a refusal: reads the visible
// results for every reading of the request, keeps the exact ones, narrows them by channel,
// refuses ambiguity, then re-binds the one result and sends the page to its canonical watch
// address. Writes only while its request is current. Main thread only.
class YouTubeAutoplayRun {
public:
    using CatalogIdentity = RequestedMediaIdentityPolicy::CatalogIdentity;

    struct Inputs {
        QUuid requestID;
        QString query;
        // Monotonic.
        Nanoseconds deadline{0};
        QList<CatalogIdentity> identities;
        QString authoritativeIntent;
    };

    // The visible results of one page and the navigation generation they were read at.
    struct CandidatePage {
        QList<QJsonObject> items;
        quint64 generation = 0;
    };

    // Starts the run; it ends by itself.
    static void start(QPointer<BrowserNodeModel> card, Inputs inputs);

    // The card still holds this run's request and its token is not cancelled.
    static bool requestIsCurrent(const BrowserNodeModel& card, const Inputs& inputs);
    // Reads the results page of `identity` (opening it first with `navigate`) at an unchanged
    // generation; none when no page could be read for the request.
    static QCoro::Task<std::optional<CandidatePage>> collectCandidates(QPointer<BrowserNodeModel> card, Inputs inputs,
                                                                       quint64 startGeneration,
                                                                       CatalogIdentity identity, bool navigate);
    // A failure result of the run's form.
    static QJsonObject failure(const QString& error, const std::optional<QString>& requested, bool ambiguous,
                               const std::optional<QStringList>& observedCandidates);

    YouTubeAutoplayRun() = delete;

private:
    struct Working;
    static QCoro::Task<> run(QPointer<BrowserNodeModel> card, Inputs inputs);
    static QCoro::Task<> select(QPointer<BrowserNodeModel> card, Inputs inputs, quint64 startGeneration,
                                MediaCatalogResolutionPolicy::Match match, QStringList observedTitles);
    static bool openResultsPage(BrowserNodeModel& card, const Inputs& inputs, const CatalogIdentity& identity);
    static void writeFailure(BrowserNodeModel& card, const Inputs& inputs, QJsonObject failure);
};

}  // namespace qm
