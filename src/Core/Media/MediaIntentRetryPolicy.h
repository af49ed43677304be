#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "Core/Media/MediaIntentBinding.h"
#include "Core/Tools/ToolName.h"

// Whether a repeated media play call ("try that again", "same song") may re-use the binding
// of the play call admitted on the turn before. A retry never takes a new identity from the
// current words: the answer is always the previous binding, or nothing. Pure; any thread.
namespace qm::MediaIntentRetryPolicy {

// The service of a tool that plays a title; none for every other tool.
std::optional<MediaIntentBinding::Service> service(ToolName tool);
// None for a name that is no tool.
std::optional<MediaIntentBinding::Service> service(const QString& tool);

// The binding to re-issue the proposed call as, or none when the call is not a retry of
// `previous`: it must come in the user turn right after the authorising one
// (`userIntentEpoch` is the origin epoch + 1), at most 120 s of uptime after the binding,
// in the same conversation, for the same query (or only the title when the binding has an
// artist) and, on Spotify, the same kind. Without `semanticAuthorityEstablished` the
// service must be the binding's and the words must be a plain retry request.
std::optional<MediaIntentBinding> authorizedBinding(
    const QString& userIntent, bool authorityIsFinal, const std::optional<QString>& conversationID,
    std::optional<std::uint64_t> userIntentEpoch, const std::optional<QString>& proposedQuery,
    std::optional<MediaIntentBinding::Service> proposedService,
    std::optional<SpotifyMediaKindPolicy::RequestedKind> proposedMediaKind,
    const std::optional<MediaIntentBinding>& previous, double nowUptime, bool semanticAuthorityEstablished);

// Exposed for tests.

// Folded (case, diacritics; the current locale's rules), lower-cased, U+2019 read as an
// apostrophe, split at every character that is neither a letter, mark, number nor an
// apostrophe ("let's" stays one word), joined by single spaces.
QString normalized(const QString& text);
// Trailing "please", "now", "for me", "right now", "for me please", as often as they occur.
QStringList stripRetryPoliteness(QStringList words);
// Whether the utterance only asks to retry, optionally naming the service ("try that again
// on the Spotify app please"), or is exactly "no, try it (that) again on <service>".
bool retryRequestIsCompatible(const QString& utterance, MediaIntentBinding::Service service);

}  // namespace qm::MediaIntentRetryPolicy
