#include "Core/Media/MediaIntentRetryPolicy.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "Core/Media/MediaPhrases.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::MediaIntentRetryPolicy {
namespace {

using namespace MediaPhrases;

constexpr double kRetryWindowSeconds = 120.0;

const Phrases& retryPhrases() {
    static const Phrases phrases = longestFirst(phrasesOf({
        "try that again",
        "play that again",
        "try it again",
        "play it again",
        "same song",
        "same track",
        "same one",
        "retry it",
        "try again",
        "retry",
    }));
    return phrases;
}

const Phrases& politenessPhrases() {
    static const Phrases phrases = longestFirst(phrasesOf({"for me please", "right now", "for me", "please", "now"}));
    return phrases;
}

bool isServicePreposition(const QString& word) {
    static const QStringList prepositions{"on", "in", "with", "using", "via", "through"};
    return prepositions.contains(word);
}

bool isRetryWordCharacter(char32_t scalar) { return scalar == U'\'' || UnicodeText::isLetterOrNumber(scalar); }

void removeLeading(QStringList& words, const char* word) {
    if (!words.isEmpty() && words.first() == QLatin1StringView(word)) words.removeFirst();
}

// The service word and an optional "app" after it; false when the service is not named.
bool removeServiceName(QStringList& words, MediaIntentBinding::Service service) {
    const QStringList name = [&]() -> QStringList {
        if (service == MediaIntentBinding::Service::spotify) return {"spotify"};
        if (startsWith(words, {"you", "tube"})) return {"you", "tube"};
        return {"youtube"};
    }();
    if (!startsWith(words, name)) return false;
    words.remove(0, name.size());
    removeLeading(words, "app");
    return true;
}

}  // namespace

std::optional<MediaIntentBinding::Service> service(ToolName tool) {
    if (tool == ToolName::playOnSpotify) return MediaIntentBinding::Service::spotify;
    if (tool == ToolName::playMedia) return MediaIntentBinding::Service::youtube;
    return std::nullopt;
}

std::optional<MediaIntentBinding::Service> service(const QString& tool) {
    return toolName(tool).and_then([](ToolName name) { return service(name); });
}

QString normalized(const QString& text) {
    QString folded = UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::current});
    folded.replace(u'\u2019', u'\'');
    return UnicodeText::runs(folded, isRetryWordCharacter).join(u' ');
}

QStringList stripRetryPoliteness(QStringList words) {
    const Phrases& phrases = politenessPhrases();
    for (;;) {
        const auto phrase = std::ranges::find_if(phrases, [&](const QStringList& p) { return endsWith(words, p); });
        if (phrase == phrases.end()) return words;
        words.resize(words.size() - phrase->size());
    }
}

bool retryRequestIsCompatible(const QString& utterance, MediaIntentBinding::Service service) {
    QStringList words = normalized(utterance).split(u' ', Qt::SkipEmptyParts);
    const QString serviceWord = rawValue(service);

    // A correction is accepted only in its two exact forms.
    if (!words.isEmpty() && words.first() == u"no") {
        return words == QStringList{"no", "try", "it", "again", "on", serviceWord} ||
               words == QStringList{"no", "try", "that", "again", "on", serviceWord};
    }

    while (!words.isEmpty() && words.first() == u"please") words.removeFirst();
    const Phrases& phrases = retryPhrases();
    const auto retry = std::ranges::find_if(phrases, [&](const QStringList& p) { return startsWith(words, p); });
    if (retry == phrases.end()) return false;
    words = stripRetryPoliteness(words.sliced(retry->size()));
    if (words.isEmpty()) return true;

    if (!isServicePreposition(words.first())) return false;
    words.removeFirst();
    removeLeading(words, "the");
    if (!removeServiceName(words, service)) return false;
    return stripRetryPoliteness(words).isEmpty();
}

std::optional<MediaIntentBinding> authorizedBinding(
    const QString& userIntent, bool authorityIsFinal, const std::optional<QString>& conversationID,
    std::optional<std::uint64_t> userIntentEpoch, const std::optional<QString>& proposedQuery,
    std::optional<MediaIntentBinding::Service> proposedService,
    std::optional<SpotifyMediaKindPolicy::RequestedKind> proposedMediaKind,
    const std::optional<MediaIntentBinding>& previous, double nowUptime, bool semanticAuthorityEstablished) {
    if (!authorityIsFinal || !conversationID || conversationID->isEmpty() || !proposedQuery || !userIntentEpoch ||
        !proposedService || !previous)
        return std::nullopt;
    const MediaIntentBinding& binding = *previous;

    // Only the user turn right after the authorising one, and only for a short while.
    if (binding.conversationID != *conversationID) return std::nullopt;
    if (binding.originEpoch == std::numeric_limits<std::uint64_t>::max() || *userIntentEpoch != binding.originEpoch + 1)
        return std::nullopt;
    const double elapsed = nowUptime - binding.createdAtUptime;
    if (!(elapsed >= 0 && elapsed <= kRetryWindowSeconds)) return std::nullopt;

    // The model may resend only the title of a binding that names an artist.
    const QString proposed = RequestedMediaIdentityPolicy::normalizedWords(*proposedQuery).join(u' ');
    const bool titleOnly = binding.artist && !binding.artist->trimmed().isEmpty() &&
                           proposed == RequestedMediaIdentityPolicy::normalizedWords(binding.title).join(u' ');
    if (proposed != binding.normalizedQuery && !titleOnly) return std::nullopt;

    const bool spotify = *proposedService == MediaIntentBinding::Service::spotify;
    if (spotify && proposedMediaKind != binding.mediaKind) return std::nullopt;

    if (semanticAuthorityEstablished) {
        const SpotifyMediaKindPolicy::RequestedKind kind =
            spotify ? proposedMediaKind.value_or(binding.mediaKind) : SpotifyMediaKindPolicy::RequestedKind::song;
        return MediaIntentBinding(binding.query, binding.title, binding.artist, kind, binding.catalogIdentities,
                                  binding.authoritativeCatalogIdentities, *proposedService, binding.conversationID,
                                  binding.originEpoch, binding.createdAtUptime);
    }
    if (binding.service == *proposedService && retryRequestIsCompatible(userIntent, *proposedService)) return binding;
    return std::nullopt;
}

}  // namespace qm::MediaIntentRetryPolicy
