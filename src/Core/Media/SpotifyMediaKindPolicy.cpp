#include "Core/Media/SpotifyMediaKindPolicy.h"

namespace qm::SpotifyMediaKindPolicy {

QString rawValue(RequestedKind) { return {}; }

std::optional<RequestedKind> requestedKindFromRaw(const QString&) { return std::nullopt; }

QString rawValue(EvidenceCode) { return {}; }

QStringList normalizedWords(const QString&) { return {}; }

Evidence classify(const QString&) { return {}; }

QString identityBearingUtterance(const QString& utterance, RequestedKind) { return utterance; }

QStringList repeatedSpokenPlaybackRepair(const QStringList& words) { return words; }

}  // namespace qm::SpotifyMediaKindPolicy
