#pragma once

#include <map>
#include <optional>

#include <QString>
#include <QUuid>
#include <QtGlobal>

namespace qm {

// Who owns a browser card's current navigation intent: a play request, its cleanup, a
// request whose authority was withdrawn, or an independent browser action.
class ProgrammaticNavigationIntentOwner {
public:
    enum class Kind { youtube, youtubeCleanup, revokedYouTube, independent };

    static ProgrammaticNavigationIntentOwner youtube(const QUuid& requestID) { return {Kind::youtube, requestID}; }
    static ProgrammaticNavigationIntentOwner youtubeCleanup(const QUuid& requestID) {
        return {Kind::youtubeCleanup, requestID};
    }
    static ProgrammaticNavigationIntentOwner revokedYouTube(const QUuid& requestID) {
        return {Kind::revokedYouTube, requestID};
    }
    static ProgrammaticNavigationIntentOwner independent() { return {Kind::independent, std::nullopt}; }

    Kind kind() const { return m_kind; }
    // The request of the three YouTube cases; none for an independent owner.
    const std::optional<QUuid>& requestID() const { return m_requestID; }

    bool operator==(const ProgrammaticNavigationIntentOwner&) const = default;

private:
    ProgrammaticNavigationIntentOwner(Kind kind, std::optional<QUuid> requestID)
        : m_kind(kind), m_requestID(std::move(requestID)) {}

    Kind m_kind;
    std::optional<QUuid> m_requestID;
};

// One announced navigation, frozen when it was submitted.
struct ProgrammaticNavigationAuthorityBinding {
    QUuid submissionID;
    QString expectedURL;
    quint64 navigationEpoch = 0;
    ProgrammaticNavigationIntentOwner owner = ProgrammaticNavigationIntentOwner::independent();
    std::optional<QUuid> activeRequestIDAtSubmission;
    quint64 sequence = 0;

    bool operator==(const ProgrammaticNavigationAuthorityBinding&) const = default;
};

// A card's announced and approved programmatic navigations, keyed by `urlKey`. Whoever starts
// a navigation submits it first; the card's action decision takes the submission and, when it
// lets the navigation through, approves it for the response decision, which takes it again.
// Each binding is used once. A plain value of the card; main thread only.
struct ProgrammaticNavigationAuthorityRegistry {
    using Map = std::map<QString, ProgrammaticNavigationAuthorityBinding>;
    // Neither map holds more after an insertion.
    static constexpr qsizetype maximumBindings = 64;

    quint64 nextSequence = 0;
    Map submittedByURL;
    Map approvedByURL;

    // The address with scheme and host lower-cased, an empty path as "/" and the scheme's
    // default port dropped, so that spellings of one http(s) address share a key; any other
    // text is its own key.
    static QString urlKey(const QString& address);
    // Keeps at most `maximumBindings`, dropping the lowest sequence first.
    static void trimIfNeeded(Map& map);

    // Announces a navigation about to be started: a fresh submission under the next sequence,
    // replacing any earlier one for the same key. The caller has already set the card's owner
    // and raised its epoch; it revokes the binding when the load does not start.
    ProgrammaticNavigationAuthorityBinding submit(const QString& expectedURL, quint64 navigationEpoch,
                                                  const ProgrammaticNavigationIntentOwner& owner,
                                                  const std::optional<QUuid>& activeRequestIDAtSubmission);
    // The submission for an address as the action decision sees it, removed whatever the outcome.
    std::optional<ProgrammaticNavigationAuthorityBinding> takeSubmitted(const QString& address);
    // Keeps a taken submission for its response once its action was let through.
    void approve(const ProgrammaticNavigationAuthorityBinding& binding);
    // The approved binding for the address of a response, removed.
    std::optional<ProgrammaticNavigationAuthorityBinding> takeApproved(const QString& address);
    // Withdraws a binding from both maps; a newer submission under the same key stays.
    void revoke(const std::optional<ProgrammaticNavigationAuthorityBinding>& binding);
};

// What the card's navigation decision makes of a navigation; its case name is written into
// the navigation evidence under "navigation_authority".
enum class YouTubeNavigationAuthorityDecision { cancel, allowOwned, allowIndependent, supersedeActiveThenAllow };

// "cancel", "allowOwned", "allowIndependent", "supersedeActiveThenAllow".
QString caseName(YouTubeNavigationAuthorityDecision decision);

}  // namespace qm
