#include "Orchestrator/Media/SpotifyCandidates.h"

#include <QSet>

#include "Core/Media/SpotifyPlaybackPolicy.h"
#include "Orchestrator/Media/SpotifyAccessibility.h"

namespace qm::SpotifyCandidates {

namespace {

namespace Policy = SpotifyPlaybackPolicy;

constexpr int kContextClimb = 12;
constexpr qint64 kContextElements = 160;

bool tokenCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

QString typeWord(Kind kind) {
    switch (kind) {
    case Kind::song: return QStringLiteral("track");
    case Kind::album: return QStringLiteral("album");
    case Kind::playlist: return QStringLiteral("playlist");
    case Kind::ambiguous:
    case Kind::unspecified: break;
    }
    return {};
}

QString markerWord(Kind kind) {
    if (kind == Kind::song) return QStringLiteral("song");
    return typeWord(kind);
}

QString candidateWords(const QString& text) { return Policy::normalizedWords(text).join(u' '); }

QString linkText(const AccessibilityElement& element) {
    const QString url = SpotifyAccessibility::string(element, QStringLiteral("AXURL"));
    if (!url.isEmpty()) return url;
    return SpotifyAccessibility::string(element, QStringLiteral("AXValue"));
}

std::optional<QString> linkResource(const AccessibilityElement& element, Kind kind) {
    if (element.role != u"AXLink") return std::nullopt;
    const QString type = typeWord(kind);
    if (type.isEmpty()) return std::nullopt;
    return Policy::resourceID(linkText(element), type);
}

// What one level of the climb saw in its subtree.
struct Level {
    QSet<QString> sameKind;
    QSet<QString> otherKind;
    QStringList creators;
    bool marker = false;
    bool complete = false;
    int controls = 0;
    AccessibilityElementId play = 0;
    AccessibilityElementId pause = 0;
};

Level readLevel(const SpotifyTree& tree, SpotifyTree::Node parent, Kind kind, const QString& title,
                const EffectCancellationTokenPtr& token) {
    Level level;
    const QString titleWords = candidateWords(title);
    const auto visit = [&](SpotifyTree::Node node, qint64) {
        const AccessibilityElement& element = tree.element(node);
        const QString label = SpotifyAccessibility::label(element);
        const QString words = candidateWords(label);
        if (element.role == u"AXLink") {
            if (const auto same = linkResource(element, kind)) {
                level.sameKind.insert(*same);
                return;
            }
            const QString text = linkText(element);
            if (kind != Kind::song)
                for (const Kind other : {Kind::song, Kind::album, Kind::playlist})
                    if (other != kind)
                        if (const auto id = Policy::resourceID(text, typeWord(other))) level.otherKind.insert(*id);
            if (label.isEmpty() || words == titleWords) return;
            const bool artist = Policy::resourceID(text, QStringLiteral("artist")).has_value();
            const bool owner = kind == Kind::playlist && Policy::playlistOwnerID(text).has_value();
            if (artist || owner) level.creators.append(label);
        } else if (element.role == u"AXStaticText") {
            if (words == markerWord(kind)) level.marker = true;
        } else if (element.role == u"AXButton") {
            const auto state = Policy::semanticPlaybackControlState(label, title);
            if (!state) return;
            ++level.controls;
            if (*state == Policy::SemanticPlaybackControlState::offersPlay && level.play == 0) level.play = element.id;
            if (*state == Policy::SemanticPlaybackControlState::offersPause && level.pause == 0)
                level.pause = element.id;
        }
    };
    level.complete = tree.walk(
        parent, kContextElements, [&] { return tokenCancelled(token); }, visit);
    return level;
}

QStringList distinctCreators(const QStringList& creators) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& creator : creators) {
        const QString words = candidateWords(creator);
        if (words.isEmpty() || seen.contains(words)) continue;
        seen.insert(words);
        kept.append(creator);
    }
    return kept;
}

}  // namespace

std::optional<SpotifySemanticResourceContext> semanticContext(const SpotifyTree& tree, SpotifyTree::Node link,
                                                              Kind kind, const EffectCancellationTokenPtr& token) {
    const auto resource = linkResource(tree.element(link), kind);
    if (!resource) return std::nullopt;
    const QString title = SpotifyAccessibility::label(tree.element(link));
    if (title.isEmpty()) return std::nullopt;
    SpotifyTree::Node at = link;
    for (int climb = 0; climb < kContextClimb; ++climb) {
        if (tokenCancelled(token)) return std::nullopt;
        at = tree.parent(at);
        if (at < 0) return std::nullopt;
        const Level level = readLevel(tree, at, kind, title, token);
        const bool onlyThis = level.sameKind.size() == 1 && level.sameKind.contains(*resource);
        if (!onlyThis || !level.otherKind.isEmpty() || !level.marker || !level.complete || level.controls != 1)
            continue;
        SpotifySemanticResourceContext context;
        context.title = title;
        context.creators = distinctCreators(level.creators);
        context.resourceID = *resource;
        context.contextIsPlaying = level.pause != 0;
        context.button = context.contextIsPlaying ? level.pause : level.play;
        return context;
    }
    return std::nullopt;
}

std::optional<QList<SpotifyTree::Node>> resourceLinks(const SpotifyTree& tree, Kind kind,
                                                      const EffectCancellationTokenPtr& token) {
    if (tree.empty()) return std::nullopt;
    QList<SpotifyTree::Node> links;
    const bool complete = tree.walk(
        SpotifyTree::root, SpotifyAccessibility::maximumElements, [&] { return tokenCancelled(token); },
        [&](SpotifyTree::Node node, qint64) {
            if (linkResource(tree.element(node), kind)) links.append(node);
        });
    if (!complete || tokenCancelled(token)) return std::nullopt;
    return links;
}

std::optional<SpotifyCandidate> best(const SpotifyTree& tree, Kind kind, const QString& title,
                                     const std::optional<QString>& artist,
                                     const std::optional<QString>& requiredResourceID,
                                     const EffectCancellationTokenPtr& token, bool& titleOnlyAmbiguous) {
    const auto links = resourceLinks(tree, kind, token);
    if (!links) return std::nullopt;
    QList<SpotifyCandidate> kept;
    QSet<QString> judged;
    for (qsizetype order = 0; order < links->size(); ++order) {
        if (tokenCancelled(token)) return std::nullopt;
        const auto context = semanticContext(tree, links->at(order), kind, token);
        if (!context || judged.contains(context->resourceID)) continue;
        judged.insert(context->resourceID);
        if (requiredResourceID && *requiredResourceID != context->resourceID) continue;
        const auto score = Policy::identityScore(title, artist, context->title, context->creators);
        if (!score) continue;
        kept.append({*score, order, context->title, context->creators.join(QStringLiteral(", ")), context->resourceID,
                     context->button, context->contextIsPlaying});
    }
    QStringList ids;
    QStringList creators;
    for (const SpotifyCandidate& candidate : std::as_const(kept)) {
        ids.append(candidate.resourceID);
        creators.append(candidate.creator);
    }
    if (!requiredResourceID && Policy::exactCandidatesAreAmbiguous(ids) &&
        Policy::multipleExactMatchesRequireDisambiguation(kind, artist, creators)) {
        titleOnlyAmbiguous = true;
        return std::nullopt;
    }
    if (kind == Kind::song && Policy::titleOnlySongArtistsAreAmbiguous(artist, creators)) {
        titleOnlyAmbiguous = true;
        return std::nullopt;
    }
    std::optional<SpotifyCandidate> chosen;
    for (const SpotifyCandidate& candidate : std::as_const(kept))
        if (!chosen || candidate.score > chosen->score) chosen = candidate;
    return chosen;
}

bool contextShowsPlaying(const SpotifyTree& tree, Kind kind, const QString& resourceID,
                         const EffectCancellationTokenPtr& token) {
    const auto links = resourceLinks(tree, kind, token);
    if (!links) return false;
    for (const SpotifyTree::Node link : *links) {
        if (linkResource(tree.element(link), kind) != resourceID) continue;
        const auto context = semanticContext(tree, link, kind, token);
        if (context && context->contextIsPlaying) return true;
    }
    return false;
}

}  // namespace qm::SpotifyCandidates
