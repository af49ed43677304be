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

// A card's announced and approved programmatic navigations, keyed by `urlKey`.
struct ProgrammaticNavigationAuthorityRegistry {
    using Map = std::map<QString, ProgrammaticNavigationAuthorityBinding>;

    quint64 nextSequence = 0;
    Map submittedByURL;
    Map approvedByURL;

    static QString urlKey(const QString& address);
    // Keeps at most 64 bindings, dropping the lowest sequence first.
    static void trimIfNeeded(Map& map);
    void revoke(const std::optional<ProgrammaticNavigationAuthorityBinding>& binding);
};

// What the card's navigation decision makes of a navigation; its case name is written into
// the navigation evidence under "navigation_authority".
enum class YouTubeNavigationAuthorityDecision { cancel, allowOwned, allowIndependent, supersedeActiveThenAllow };

// "cancel", "allowOwned", "allowIndependent", "supersedeActiveThenAllow".
QString caseName(YouTubeNavigationAuthorityDecision decision);

}  // namespace qm
