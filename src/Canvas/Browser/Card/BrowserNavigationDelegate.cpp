#include "Canvas/Browser/Card/BrowserNavigationDelegate.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcBrowserNavigationDelegate, "BrowserAutomation")

const QUrl kDelegateBlankPage(QStringLiteral("about:blank"));

QString delegateAbsolute(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Takes the binding stored under the address's key, if any: a binding is used once.
std::optional<ProgrammaticNavigationAuthorityBinding> takeBinding(ProgrammaticNavigationAuthorityRegistry::Map& map,
                                                                  const QUrl& url) {
    const auto found = map.find(ProgrammaticNavigationAuthorityRegistry::urlKey(delegateAbsolute(url)));
    if (found == map.end()) return std::nullopt;
    ProgrammaticNavigationAuthorityBinding binding = found->second;
    map.erase(found);
    return binding;
}

}  // namespace

BrowserNavigationDelegate::BrowserNavigationDelegate(BrowserNodeModel& card, BrowserEngine& engine)
    : m_card(card), m_engine(engine) {
    m_engine.setNavigationDecider([this](const BrowserNavigationAction& action) { return decideAction(action); });
    connect(&m_engine, &BrowserEngine::provisionalNavigationStarted, this,
            &BrowserNavigationDelegate::provisionalStarted);
    connect(&m_engine, &BrowserEngine::navigationCommitted, this, &BrowserNavigationDelegate::committed);
    connect(&m_engine, &BrowserEngine::navigationFinished, this, &BrowserNavigationDelegate::finished);
    connect(&m_engine, &BrowserEngine::navigationFailed, this, &BrowserNavigationDelegate::failed);
    connect(&m_engine, &BrowserEngine::provisionalNavigationFailed, this,
            &BrowserNavigationDelegate::provisionalFailed);
    connect(&m_engine, &BrowserEngine::historyChanged, &m_card, &BrowserNodeModel::changed);
    // A load stopped from anywhere (the page's reader, the view's stop button) ends the card's.
    connect(&m_engine, &BrowserEngine::loadingChanged, this, [this] {
        if (!m_engine.isLoading()) m_card.setLoading(false);
    });
}

BrowserNavigationDelegate::~BrowserNavigationDelegate() { detach(); }

void BrowserNavigationDelegate::detach() {
    m_detached = true;
    disconnect(&m_engine, nullptr, this, nullptr);
    disconnect(&m_engine, &BrowserEngine::historyChanged, &m_card, &BrowserNodeModel::changed);
    // The retired card shows a blank page and goes nowhere else.
    m_engine.setNavigationDecider(
        [](const BrowserNavigationAction& action) { return action.isMainFrame && action.url == kDelegateBlankPage; });
}

BrowserNavigationDelegate::Evaluation BrowserNavigationDelegate::evaluation(const QUrl& url, bool isMainFrame) {
    BrowserNavigationState& state = m_card.m_navigation;
    Evaluation request{.url = url, .isMainFrame = isMainFrame};
    request.programmaticBinding = takeBinding(state.programmaticNavigationAuthorities.submittedByURL, url);
    const std::optional<ProgrammaticNavigationAuthorityBinding>& binding = request.programmaticBinding;
    const ProgrammaticNavigationIntentOwner owner = binding ? binding->owner : state.navigationIntentOwner;
    // A bound navigation can belong only to the request its own owner names.
    request.ownedRequestID =
        binding ? m_card.youtubeRequestOwningNavigation(url, owner) : m_card.youtubeRequestOwningNavigation(url);
    request.activeRequestIDAtDispatch = binding ? binding->activeRequestIDAtSubmission : m_card.m_youtube.requestID;
    request.capturedNavigationEpoch = binding ? binding->navigationEpoch : state.navigationIntentEpoch;
    request.allowOwnedWithoutActiveRequest =
        request.ownedRequestID && m_card.cleanupNavigationBelongsToRequest(*request.ownedRequestID, url, owner);
    if (isMainFrame) request.mainFrameQuestion = ++m_mainFrameQuestions;
    return request;
}

bool BrowserNavigationDelegate::decideAction(const BrowserNavigationAction& action) {
    if (!action.url.isValid() || action.url.isEmpty()) return false;
    const Evaluation request = evaluation(action.url, action.isMainFrame);
    // Every refusal, and a literal address, is decided without DNS.
    if (const std::optional<BrowserNavigationPolicy::Verdict> verdict =
            BrowserNavigationPolicy::preflight(action.url)) {
        if (decide(request, *verdict) != YouTubeNavigationAuthorityDecision::cancel) return true;
        if (action.isMainFrame && !verdict->allowed) m_card.refuseAddress(verdict->reason);
        return false;
    }
    // What ownership refuses, it refuses whatever the verdict; such a refusal records nothing.
    if (ownershipDecision(request, true) == YouTubeNavigationAuthorityDecision::cancel) return false;
    judgeOffMainThread(request);
    return true;
}

YouTubeNavigationAuthorityDecision BrowserNavigationDelegate::ownershipDecision(const Evaluation& request,
                                                                                bool verdictAllowed) const {
    const BrowserNavigationState& state = m_card.m_navigation;
    return YouTubePlaybackPolicy::navigationAuthorityDecision(
        verdictAllowed, state.navigationIntentEpoch == request.capturedNavigationEpoch, request.ownedRequestID,
        request.allowOwnedWithoutActiveRequest, request.isMainFrame, request.activeRequestIDAtDispatch,
        m_card.m_youtube.requestID);
}

YouTubeNavigationAuthorityDecision BrowserNavigationDelegate::decide(const Evaluation& request,
                                                                     const BrowserNavigationPolicy::Verdict& verdict) {
    BrowserNavigationState& state = m_card.m_navigation;
    const std::optional<QUuid>& active = m_card.m_youtube.requestID;
    const YouTubeNavigationAuthorityDecision decision = ownershipDecision(request, verdict.allowed);
    const bool epochCurrent = state.navigationIntentEpoch == request.capturedNavigationEpoch;
    if (epochCurrent && (!request.ownedRequestID || request.ownedRequestID == active) && request.isMainFrame) {
        QJsonObject evidence = verdict.evidence();
        if (!evidence.contains(QStringLiteral("phase")))
            evidence.insert(QStringLiteral("phase"), QStringLiteral("action"));
        if (!evidence.contains(QStringLiteral("navigation_authority")))
            evidence.insert(QStringLiteral("navigation_authority"), caseName(decision));
        state.lastNavigationEvidence = evidence;
    }
    qCInfo(lcBrowserNavigationDelegate, "navigation_decision main_frame=%d allowed=%d authority=%s",
           int(request.isMainFrame), int(verdict.allowed), qPrintable(caseName(decision)));
    if (decision == YouTubeNavigationAuthorityDecision::cancel) return decision;
    if (request.programmaticBinding) {
        ProgrammaticNavigationAuthorityRegistry::Map& approved = state.programmaticNavigationAuthorities.approvedByURL;
        approved.insert_or_assign(ProgrammaticNavigationAuthorityRegistry::urlKey(delegateAbsolute(request.url)),
                                  *request.programmaticBinding);
        ProgrammaticNavigationAuthorityRegistry::trimIfNeeded(approved);
    }
    if (decision == YouTubeNavigationAuthorityDecision::supersedeActiveThenAllow) {
        state.navigationIntentOwner = ProgrammaticNavigationIntentOwner::independent();
        m_card.supersedeYouTubePlaybackForIndependentBrowserAction(true);
    }
    return decision;
}

void BrowserNavigationDelegate::judgeOffMainThread(Evaluation request) {
    QPointer<BrowserNavigationDelegate> self(this);
    QThreadPool::globalInstance()->start([self, request = std::move(request)] {
        BrowserNavigationPolicy::Verdict verdict = BrowserNavigationPolicy::evaluate(request.url);
        // Posted to the application, which outlives every card; the delegate may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, request, verdict = std::move(verdict)] {
                if (self) self->verdictArrived(request, verdict);
            },
            Qt::QueuedConnection);
    });
}

void BrowserNavigationDelegate::verdictArrived(const Evaluation& request,
                                               const BrowserNavigationPolicy::Verdict& verdict) {
    // A retired card is not steered by a verdict it asked for before.
    if (m_detached) return;
    if (decide(request, verdict) != YouTubeNavigationAuthorityDecision::cancel) return;
    // The engine already let it go on: a refused main-frame load that is still the latest
    // one is stopped. A sub-frame cannot be stopped alone; the proxy refuses its connection.
    if (request.isMainFrame && request.mainFrameQuestion == m_mainFrameQuestions) {
        m_engine.stop();
        m_card.setLoading(false);
        if (!verdict.allowed) m_card.refuseAddress(verdict.reason);
    }
}

void BrowserNavigationDelegate::provisionalStarted() {
    m_card.m_unreachableReason.reset();
    ++m_card.m_navigation.navigationGeneration;
    m_card.clearAddressRefusal();
    m_card.clearPageReading();
    m_card.setLoading(true);
}

void BrowserNavigationDelegate::committed() {
    BrowserNavigationState& state = m_card.m_navigation;
    const QUrl url = m_engine.url();
    if (url.isEmpty()) {
        state.lastCommittedNavigationURL.reset();
    } else {
        state.lastCommittedNavigationURL = delegateAbsolute(url);
        // The load has answered: its approved binding is used up.
        (void)takeBinding(state.programmaticNavigationAuthorities.approvedByURL, url);
    }
    state.lastCommittedNavigationGeneration = state.navigationGeneration;
    m_card.m_unreachableReason.reset();
    Q_EMIT m_card.changed();
}

void BrowserNavigationDelegate::finished() {
    m_card.setLoading(false);
    const QUrl url = m_engine.url();
    if (!url.isEmpty()) m_card.setAddressText(delegateAbsolute(url));
    const QString title = m_engine.title();
    m_card.setPageTitle(title.isEmpty() ? QStringLiteral("Browser") : title);
    Q_EMIT m_card.changed();
    m_card.runAutoplayIfPending();
}

void BrowserNavigationDelegate::failed() { m_card.setLoading(false); }

void BrowserNavigationDelegate::provisionalFailed(const QString& errorDescription) {
    // No page showed: the card says so rather than leave the view blank.
    m_card.m_unreachableReason = errorDescription;
    m_card.setLoading(false);
    m_card.m_navigation.lastNavigationEvidence =
        QJsonObject{{QStringLiteral("phase"), QStringLiteral("provisional_failure")},
                    {QStringLiteral("allowed"), false},
                    {QStringLiteral("error"), errorDescription}};
    Q_EMIT m_card.changed();
}

}  // namespace qm
