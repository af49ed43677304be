#pragma once

#include <optional>

#include <QObject>
#include <QUrl>
#include <QUuid>

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"

namespace qm {

class BrowserEngine;
class BrowserNodeModel;
struct BrowserNavigationAction;

// The card's first safety gate: judges every navigation its engine asks about, main frame
// and sub-frames, redirects included, and keeps the card's navigation state as the engine
// reports the load. The engine wants its answer at once, so a destination that needs DNS is
// let go on and judged off the main thread; when that verdict refuses a main-frame load that
// is still the card's latest, the load is stopped (the pinned proxy never connected it).
// Owned by its card; main thread only, except the verdict.
class BrowserNavigationDelegate : public QObject {
    Q_OBJECT
public:
    BrowserNavigationDelegate(BrowserNodeModel& card, BrowserEngine& engine);
    ~BrowserNavigationDelegate() override;

    // Stops judging and following the engine; from here on only a blank page may load.
    void detach();

private:
    // One navigation as it stood when the engine asked about it.
    struct Evaluation {
        QUrl url;
        bool isMainFrame = true;
        quint64 capturedNavigationEpoch = 0;
        std::optional<QUuid> ownedRequestID;
        bool allowOwnedWithoutActiveRequest = false;
        std::optional<QUuid> activeRequestIDAtDispatch;
        std::optional<ProgrammaticNavigationAuthorityBinding> programmaticBinding;
        // Which main-frame question this was: a later one makes a late refusal stop nothing.
        quint64 mainFrameQuestion = 0;
    };

    bool decideAction(const BrowserNavigationAction& action);
    Evaluation evaluation(const QUrl& url, bool isMainFrame);
    YouTubeNavigationAuthorityDecision ownershipDecision(const Evaluation& request, bool verdictAllowed) const;
    // Decides with the card's state now, records the evidence and applies the decision.
    YouTubeNavigationAuthorityDecision decide(const Evaluation& request,
                                              const BrowserNavigationPolicy::Verdict& verdict);
    void judgeOffMainThread(Evaluation request);
    void verdictArrived(const Evaluation& request, const BrowserNavigationPolicy::Verdict& verdict);

    void provisionalStarted();
    void committed();
    void finished();
    void failed();
    void provisionalFailed(const QString& errorDescription);

    BrowserNodeModel& m_card;
    BrowserEngine& m_engine;
    quint64 m_mainFrameQuestions = 0;
    bool m_detached = false;
};

}  // namespace qm
