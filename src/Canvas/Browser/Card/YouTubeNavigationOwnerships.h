#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class ProgrammaticNavigationIntentOwner;

// The pages one recent play request may legitimately reach: its results pages and, once it
// selected a result, that video's watch page.
struct YouTubeNavigationOwnership {
    QUuid requestID;
    QStringList searchQueries;
    // Monotonic: drives the 90 s expiry.
    Nanoseconds createdAt{0};
    std::optional<QString> expectedVideoID;
    bool selectionEnqueued = false;
    bool cancelled = false;

    bool operator==(const YouTubeNavigationOwnership&) const = default;

    // Whether `url` is one of the claimed pages; a cancelled ownership still claims them.
    bool matches(const QUrl& url) const;
};

// A card's ownership records of recent play requests, oldest first. Main thread only.
class YouTubeNavigationOwnerships {
public:
    static constexpr int limit = 64;
    static constexpr Nanoseconds lifetime = std::chrono::seconds(90);

    explicit YouTubeNavigationOwnerships(Clock& clock) : m_clock(clock) {}

    // A fresh record for the request, replacing an earlier one, newest in the order.
    void registerRequest(const QUuid& requestID, const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& identities,
                         const std::optional<QUuid>& activeRequestID);
    // Drops expired records and, past the limit, the oldest; the active request's survives both.
    void prune(const std::optional<QUuid>& activeRequestID);
    void markCancelled(const QUuid& requestID);
    // Forgets a request that never started.
    void remove(const QUuid& requestID);
    void setSelectionReceipt(const QUuid& requestID, const std::optional<QString>& expectedVideoID, bool enqueued);

    // The request a navigation to `url` belongs to under `owner`: none for an independent
    // owner; else the owner's request, the active one, then the newest cancelled record.
    std::optional<QUuid> owningRequest(const QUrl& url, const ProgrammaticNavigationIntentOwner& owner,
                                       const std::optional<QUuid>& activeRequestID);
    // The owner's own request when its record claims `url`, cancelled or not.
    std::optional<QUuid> owningRequestConstrainedTo(const QUrl& url, const ProgrammaticNavigationIntentOwner& owner,
                                                    const std::optional<QUuid>& activeRequestID);
    // Whether `url` is a results page of the request, reached by that request's own cleanup.
    bool cleanupNavigationBelongsToRequest(const QUuid& requestID, const QUrl& url,
                                           const ProgrammaticNavigationIntentOwner& owner) const;

    const YouTubeNavigationOwnership* record(const QUuid& requestID) const;
    const QList<QUuid>& order() const { return m_order; }
    void clear();

private:
    bool claims(const QUuid& requestID, const QUrl& url) const;

    Clock& m_clock;
    std::map<QUuid, YouTubeNavigationOwnership> m_records;
    QList<QUuid> m_order;
};

}  // namespace qm
