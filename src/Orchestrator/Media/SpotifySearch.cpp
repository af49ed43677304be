#include "Orchestrator/Media/SpotifySearch.h"

#include <QHash>
#include <QSet>

#include "Core/Media/MediaCatalogResolutionPolicy.h"
#include "Core/Media/SpotifyPlaybackPolicy.h"
#include "Orchestrator/Media/SpotifyAccessibility.h"
#include "Platform/AccessibilityClient.h"

namespace qm {

namespace {

using namespace std::chrono_literals;
namespace Policy = SpotifyPlaybackPolicy;

constexpr quint32 kReturnKey = 36;
constexpr quint32 kSelectAllKey = 0;
constexpr quint32 kControlModifier = 4096;

const QString kCancelledBeforePlay = QStringLiteral("Spotify playback was cancelled before Play.");

SpotifySelection cancelledSelection(SpotifyMediaKindPolicy::RequestedKind kind) {
    SpotifySelection selection;
    selection.requestedKind = kind;
    selection.cancelled = true;
    selection.error = kCancelledBeforePlay;
    return selection;
}

SpotifySelection failedSelection(SpotifyMediaKindPolicy::RequestedKind kind, const QString& error) {
    SpotifySelection selection;
    selection.requestedKind = kind;
    selection.error = error;
    return selection;
}

QString searchWords(const QString& text) { return Policy::normalizedWords(text).join(u' '); }

}  // namespace

std::optional<AccessibilityElement> SpotifySearch::searchField(const SpotifyTree& tree) {
    if (tree.empty()) return std::nullopt;
    const auto node =
        tree.find(SpotifyTree::root, SpotifyAccessibility::maximumElements, [](const AccessibilityElement& element) {
            if (element.role != u"AXComboBox" && element.role != u"AXSearchField" && element.role != u"AXTextField")
                return false;
            const QString label = SpotifyAccessibility::label(element).toLower();
            return label.contains(u"what do you want to play") || label.contains(u"search");
        });
    if (!node) return std::nullopt;
    return tree.element(*node);
}

bool SpotifySearch::fieldShows(qint64 pid, const QString& text) const {
    const auto field = searchField(m_ax.read(pid));
    return field && field->value.value_or(QString()) == text;
}

bool SpotifySearch::waitForWholeSelection(const AccessibilityElement& field,
                                          const EffectCancellationTokenPtr& token) const {
    const Nanoseconds deadline = m_ax.uptime() + 1s;
    while (m_ax.uptime() < deadline) {
        if (SpotifyAccessibility::cancelled(token)) return false;
        const auto now = m_ax.services().accessibility->element(field.id);
        if (now && now->value) {
            const auto selected = m_ax.services().accessibility->selectedText(field.id);
            if (selected && *selected && **selected == *now->value) return true;
        }
        m_ax.sleep(20ms);
    }
    return false;
}

bool SpotifySearch::replaceSearchText(const QString& text, const AccessibilityElement& given, qint64 pid,
                                      const EffectCancellationTokenPtr& token) const {
    if (text.isEmpty()) return false;
    std::optional<AccessibilityElement> target;
    if (m_ax.focusedElementIs(given.id, pid))
        target = given;
    else if (const auto found = searchField(m_ax.read(pid)); found && m_ax.focusedElementIs(found->id, pid))
        target = found;
    if (!target) return false;
    if (target->value.value_or(QString()) == text) return true;

    bool set = false;
    if (!SpotifyAccessibility::performIfActive(
            token, [&] { set = m_ax.services().accessibility->setValue(target->id, text).has_value(); }))
        return false;
    if (set) {
        const Nanoseconds deadline = m_ax.uptime() + 2s;
        while (m_ax.uptime() < deadline) {
            if (SpotifyAccessibility::cancelled(token) || !m_ax.isLiveFrontmost(pid)) return false;
            if (fieldShows(pid, text)) return true;
            m_ax.sleep(20ms);
        }
    }
    // The keyboard route: select what is there, then type over it.
    if (!target->value.value_or(QString()).isEmpty()) {
        if (!m_ax.postKey(pid, kSelectAllKey, kControlModifier, token)) return false;
        if (!waitForWholeSelection(*target, token)) return false;
    }
    if (!m_ax.postUnicode(text, pid, token)) return false;
    const Nanoseconds deadline = m_ax.uptime() + 2s;
    while (m_ax.uptime() < deadline) {
        if (SpotifyAccessibility::cancelled(token) || !m_ax.isLiveFrontmost(pid)) return false;
        if (fieldShows(pid, text)) return true;
        m_ax.sleep(20ms);
    }
    return false;
}

bool SpotifySearch::noResultsNotice(const SpotifyTree& tree, const QString& query) const {
    const QString queryRun = Policy::normalizedWords(query).join(QString());
    return tree
        .find(SpotifyTree::root, SpotifyAccessibility::maximumElements,
              [&](const AccessibilityElement& element) {
                  const QString label = SpotifyAccessibility::label(element);
                  return label.contains(u"no results found", Qt::CaseInsensitive) &&
                         Policy::normalizedWords(label).join(QString()).contains(queryRun);
              })
        .has_value();
}

bool SpotifySearch::waitForFront(qint64 pid, const EffectCancellationTokenPtr& token) const {
    const Nanoseconds deadline = m_ax.uptime() + 400ms;
    while (m_ax.uptime() < deadline) {
        if (SpotifyAccessibility::cancelled(token)) return false;
        if (m_ax.isLiveFrontmost(pid)) return true;
        m_ax.sleep(30ms);
    }
    return m_ax.isLiveFrontmost(pid);
}

std::optional<SpotifySearch::Found> SpotifySearch::searchQuery(qint64 pid, Kind kind, const Identity& identity,
                                                               const QString& query,
                                                               const std::optional<QString>& requiredResourceID,
                                                               const EffectCancellationTokenPtr& token) const {
    const auto cancelled = [] { return Found{std::nullopt, std::nullopt, true}; };
    const auto error = [](const QString& text) { return Found{std::nullopt, text, false}; };
    const QString kindWord = SpotifyMediaKindPolicy::rawValue(kind);
    if (SpotifyAccessibility::cancelled(token)) return cancelled();
    const auto field = searchField(m_ax.read(pid));
    if (!field || !m_ax.focusSearchField(*field, pid, token))
        return error(QStringLiteral("Spotify's search field did not regain verified focus."));
    if (SpotifyAccessibility::cancelled(token)) return cancelled();
    if (!replaceSearchText(query, *field, pid, token)) {
        if (SpotifyAccessibility::cancelled(token)) return cancelled();
        return error(QStringLiteral("Spotify did not accept verified search input."));
    }
    const QString notAtSubmit = QStringLiteral(
        "Spotify's exact search field was not focused at submit time, so Quillmere did not press Return.");
    const auto shown = searchField(m_ax.read(pid));
    if (!shown || shown->value.value_or(QString()) != query || !m_ax.focusSearchField(*shown, pid, token))
        return error(notAtSubmit);
    const auto third = searchField(m_ax.read(pid));
    if (!third || third->value.value_or(QString()) != query || !m_ax.focusedElementIs(third->id, pid))
        return error(notAtSubmit);
    if (SpotifyAccessibility::cancelled(token)) return cancelled();
    if (!m_ax.postKey(pid, kReturnKey, 0, token)) {
        if (SpotifyAccessibility::cancelled(token)) return cancelled();
        return error(QStringLiteral("Spotify's search field lost focus, so Quillmere did not press Return."));
    }
    const Nanoseconds deadline = m_ax.uptime() + 5s;
    while (m_ax.uptime() < deadline) {
        if (SpotifyAccessibility::cancelled(token)) return cancelled();
        if (!m_ax.isLiveFrontmost(pid) && !waitForFront(pid, token))
            return error(QStringLiteral("Spotify lost focus while results were loading, so Quillmere stopped."));
        const SpotifyTree tree = m_ax.read(pid);
        bool ambiguous = false;
        auto candidate =
            SpotifyCandidates::best(tree, kind, identity.title, identity.artist, requiredResourceID, token, ambiguous);
        if (candidate) return Found{std::move(candidate), std::nullopt, false};
        if (ambiguous)
            return error(QStringLiteral("Spotify found multiple distinct exact %1 results for that identity. Ask for "
                                        "another identifying detail before playing anything.")
                             .arg(kindWord));
        if (noResultsNotice(tree, query)) return std::nullopt;
        m_ax.sleep(50ms);
    }
    return std::nullopt;
}

SpotifySearch::Found SpotifySearch::searchIdentity(qint64 pid, Kind kind, const Identity& identity,
                                                   const std::optional<QString>& requiredResourceID,
                                                   const EffectCancellationTokenPtr& token) const {
    const auto plan = Policy::searchPlan(kind, identity.title, identity.artist);
    if (plan.queries.isEmpty())
        return {std::nullopt, QStringLiteral("Spotify media kind was not one exact supported kind."), false};
    for (const QString& query : plan.queries) {
        auto found = searchQuery(pid, kind, identity, query, requiredResourceID, token);
        if (found) return std::move(*found);
    }
    return {};
}

SpotifySelection SpotifySearch::selectAndPlay(qint64 pid, const QString& query, Kind kind,
                                              const QList<Identity>& identities, const QList<Identity>& authoritative,
                                              const EffectCancellationTokenPtr& token) const {
    using Resolution = MediaCatalogResolutionPolicy::Decision::Kind;
    const QString kindWord = SpotifyMediaKindPolicy::rawValue(kind);
    const auto failed = [&](const QString& error) { return failedSelection(kind, error); };
    if (SpotifyAccessibility::cancelled(token)) return cancelledSelection(kind);
    if (!m_ax.frontmostSettled(pid, token))
        return failed(QStringLiteral("Spotify lost focus before search, so Quillmere stopped."));
    if (SpotifyAccessibility::cancelled(token)) return cancelledSelection(kind);
    const SpotifyIdentity& spotify = m_ax.services().identity;
    if (!m_ax.postKey(pid, spotify.searchKeyCode, spotify.searchModifiers, token))
        return failed(QStringLiteral("Spotify's Search shortcut could not be posted."));

    std::optional<AccessibilityElement> field;
    const Nanoseconds fieldDeadline = m_ax.uptime() + 2s;
    while (!field) {
        if (SpotifyAccessibility::cancelled(token)) return cancelledSelection(kind);
        if (!m_ax.frontmostSettled(pid, token))
            return failed(
                QStringLiteral("Spotify lost focus before its search field was ready, so Quillmere stopped."));
        const SpotifyTree tree = m_ax.read(pid);
        field = searchField(tree);
        if (field) break;
        if (m_ax.uptime() >= fieldDeadline) {
            if (SpotifyAccessibility::loginScreenVisible(tree))
                return failed(QStringLiteral(
                    "Spotify is open but showing its login screen, so search and playback aren't available yet. Log "
                    "into Spotify once, then ask again. Nothing was played."));
            return failed(QStringLiteral("Spotify's accessible search field did not become available."));
        }
        m_ax.sleep(25ms);
    }
    if (!m_ax.focusSearchField(*field, pid, token))
        return failed(QStringLiteral("Spotify's search field did not take verified keyboard focus."));
    if (authoritative.isEmpty())
        return failed(QStringLiteral("Spotify playback lacked an authority-derived catalog identity."));

    QList<Identity> readings;
    for (const Identity& identity : authoritative + identities)
        if (!readings.contains(identity)) readings.append(identity);
    std::optional<QString> firstError;
    QHash<QString, SpotifyCandidate> remembered;
    QList<MediaCatalogResolutionPolicy::Match> matches;
    for (const Identity& reading : std::as_const(readings)) {
        if (SpotifyAccessibility::cancelled(token)) return cancelledSelection(kind);
        const Found found = searchIdentity(pid, kind, reading, std::nullopt, token);
        if (found.cancelled || SpotifyAccessibility::cancelled(token)) return cancelledSelection(kind);
        if (found.error && !firstError) firstError = found.error;
        if (!found.candidate) continue;
        if (!remembered.contains(found.candidate->resourceID))
            remembered.insert(found.candidate->resourceID, *found.candidate);
        matches.append({found.candidate->resourceID, reading});
    }
    if (matches.isEmpty() && firstError) return failed(*firstError);
    const QSet<Identity> authority(authoritative.begin(), authoritative.end());
    const auto decision = MediaCatalogResolutionPolicy::resolve(authority, matches);
    if (decision.kind == Resolution::ambiguous)
        return failed(
            QStringLiteral("Spotify found distinct exact matches for different readings of the user's media "
                           "words. Ask which title/artist they meant before playing anything."));
    const QString noMatch =
        QStringLiteral("Spotify returned no accessible exact %1 result matching %2.").arg(kindWord, query);
    if (decision.kind != Resolution::resolved || !decision.match || !remembered.contains(decision.match->providerID))
        return failed(noMatch);
    const Identity resolved = decision.match->identity;
    const SpotifyCandidate& candidate = remembered[decision.match->providerID];

    const Found again = searchIdentity(pid, kind, resolved, candidate.resourceID, token);
    if (again.cancelled || SpotifyAccessibility::cancelled(token)) return cancelledSelection(kind);
    if (again.error) {
        SpotifySelection selection = failed(*again.error);
        selection.selectedTitle = candidate.title;
        selection.selectedCreator = candidate.creator;
        selection.selectedResourceID = candidate.resourceID;
        return selection;
    }
    if (!again.candidate)
        return failed(
            QStringLiteral("Spotify's exact resolved %1 disappeared before Play, so Quillmere stopped.").arg(kindWord));
    return pressed(pid, kind, resolved, *again.candidate, token);
}

SpotifySelection SpotifySearch::pressed(qint64 pid, Kind kind, const Identity& identity, const SpotifyCandidate& row,
                                        const EffectCancellationTokenPtr& token) const {
    const QString kindWord = SpotifyMediaKindPolicy::rawValue(kind);
    if (!m_ax.frontmostSettled(pid, token))
        return failedSelection(kind,
                               QStringLiteral("Spotify lost focus before Play, so Quillmere did not click anything."));
    if (SpotifyAccessibility::cancelled(token)) return cancelledSelection(kind);
    bool ambiguous = false;
    const auto fresh = SpotifyCandidates::best(m_ax.read(pid), kind, identity.title, identity.artist, row.resourceID,
                                               token, ambiguous);
    const bool same = fresh && fresh->resourceID == row.resourceID &&
                      searchWords(fresh->title) == searchWords(row.title) &&
                      Policy::artistsEquivalent(row.creator, fresh->creator) && m_ax.isLiveFrontmost(pid);
    if (!same)
        return failedSelection(
            kind,
            QStringLiteral("Spotify's exact semantic %1 row changed before Play, so Quillmere stopped.").arg(kindWord));
    SpotifySelection selection;
    selection.requestedKind = kind;
    selection.selectedTitle = row.title;
    selection.selectedCreator = row.creator;
    selection.selectedResourceID = row.resourceID;
    selection.resolvedIdentityTitle = identity.title;
    selection.resolvedIdentityArtist = identity.artist;
    if (fresh->contextIsPlaying) {
        selection.contextWasAlreadyPlaying = true;
        return selection;
    }
    std::expected<void, DesktopError> press = std::unexpected(DesktopError::elementRefused);
    const bool ran = SpotifyAccessibility::performIfActive(
        token, [&] { press = m_ax.services().accessibility->press(fresh->button); });
    if (!ran) return cancelledSelection(kind);
    if (press) {
        selection.playPressAccepted = true;
    } else if (press.error() == DesktopError::noReply) {
        // No answer in time: the press may or may not have happened.
        selection.pressOutcomeIndeterminate = true;
    } else {
        SpotifySelection refused =
            failedSelection(kind, QStringLiteral("Spotify exposed the result but refused its semantic Play action."));
        return refused;
    }
    return selection;
}

}  // namespace qm
