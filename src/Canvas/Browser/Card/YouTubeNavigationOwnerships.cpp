#include "Canvas/Browser/Card/YouTubeNavigationOwnerships.h"

#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm {

bool YouTubeNavigationOwnership::matches(const QUrl& url) const {
    const QString address = url.toString(QUrl::FullyEncoded);
    if (expectedVideoID && YouTubePlaybackPolicy::videoID(address) == expectedVideoID) return true;
    for (const QString& query : searchQueries) {
        if (YouTubePlaybackPolicy::isYouTubeSearchURL(address, query)) return true;
    }
    return false;
}

void YouTubeNavigationOwnerships::registerRequest(
    const QUuid& requestID, const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& identities,
    const std::optional<QUuid>& activeRequestID) {
    YouTubeNavigationOwnership ownership{.requestID = requestID, .createdAt = m_clock.uptime()};
    for (const RequestedMediaIdentityPolicy::CatalogIdentity& identity : identities) {
        ownership.searchQueries.append(identity.artist ? identity.title + QStringLiteral(" by ") + *identity.artist
                                                       : identity.title);
    }
    m_records.insert_or_assign(requestID, std::move(ownership));
    m_order.removeAll(requestID);
    m_order.append(requestID);
    prune(activeRequestID);
}

void YouTubeNavigationOwnerships::prune(const std::optional<QUuid>& activeRequestID) {
    const Nanoseconds now = m_clock.uptime();
    QList<QUuid> kept;
    for (const QUuid& id : m_order) {
        const auto found = m_records.find(id);
        if (found == m_records.end()) continue;
        if (id != activeRequestID && now - found->second.createdAt > lifetime) {
            m_records.erase(found);
            continue;
        }
        kept.append(id);
    }
    // The active request's id moves to the newest end at most once, so this ends.
    bool activeMoved = false;
    while (kept.size() > limit) {
        const QUuid oldest = kept.takeFirst();
        if (oldest == activeRequestID && !activeMoved) {
            kept.append(oldest);
            activeMoved = true;
        } else {
            m_records.erase(oldest);
        }
    }
    m_order = std::move(kept);
}

void YouTubeNavigationOwnerships::remove(const QUuid& requestID) {
    m_records.erase(requestID);
    m_order.removeAll(requestID);
}

void YouTubeNavigationOwnerships::markCancelled(const QUuid& requestID) {
    if (const auto found = m_records.find(requestID); found != m_records.end()) found->second.cancelled = true;
}

void YouTubeNavigationOwnerships::setSelectionReceipt(const QUuid& requestID,
                                                      const std::optional<QString>& expectedVideoID, bool enqueued) {
    const auto found = m_records.find(requestID);
    if (found == m_records.end()) return;
    found->second.expectedVideoID = expectedVideoID;
    found->second.selectionEnqueued = enqueued;
}

bool YouTubeNavigationOwnerships::claims(const QUuid& requestID, const QUrl& url) const {
    const auto found = m_records.find(requestID);
    return found != m_records.end() && found->second.matches(url);
}

std::optional<QUuid> YouTubeNavigationOwnerships::owningRequest(const QUrl& url,
                                                                const ProgrammaticNavigationIntentOwner& owner,
                                                                const std::optional<QUuid>& activeRequestID) {
    prune(activeRequestID);
    if (owner.kind() == ProgrammaticNavigationIntentOwner::Kind::independent) return std::nullopt;
    if (owner.requestID() && claims(*owner.requestID(), url)) return owner.requestID();
    if (activeRequestID && claims(*activeRequestID, url)) return activeRequestID;
    for (auto id = m_order.crbegin(); id != m_order.crend(); ++id) {
        const auto found = m_records.find(*id);
        if (found != m_records.end() && found->second.cancelled && found->second.matches(url)) return *id;
    }
    return std::nullopt;
}

std::optional<QUuid> YouTubeNavigationOwnerships::owningRequestConstrainedTo(
    const QUrl& url, const ProgrammaticNavigationIntentOwner& owner, const std::optional<QUuid>& activeRequestID) {
    prune(activeRequestID);
    if (owner.requestID() && claims(*owner.requestID(), url)) return owner.requestID();
    return std::nullopt;
}

bool YouTubeNavigationOwnerships::cleanupNavigationBelongsToRequest(
    const QUuid& requestID, const QUrl& url, const ProgrammaticNavigationIntentOwner& owner) const {
    if (owner != ProgrammaticNavigationIntentOwner::youtubeCleanup(requestID)) return false;
    const auto found = m_records.find(requestID);
    if (found == m_records.end()) return false;
    const QString address = url.toString(QUrl::FullyEncoded);
    for (const QString& query : found->second.searchQueries) {
        if (YouTubePlaybackPolicy::isYouTubeSearchURL(address, query)) return true;
    }
    return false;
}

const YouTubeNavigationOwnership* YouTubeNavigationOwnerships::record(const QUuid& requestID) const {
    const auto found = m_records.find(requestID);
    return found == m_records.end() ? nullptr : &found->second;
}

void YouTubeNavigationOwnerships::clear() {
    m_records.clear();
    m_order.clear();
}

}  // namespace qm
