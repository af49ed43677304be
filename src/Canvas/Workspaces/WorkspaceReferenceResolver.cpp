#include "Canvas/Workspaces/WorkspaceReferenceResolver.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QSet>
#include <QStringList>

#include "Canvas/Workspaces/QuillmereWorkspace.h"
#include "Foundation/Text/EditDistance.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::WorkspaceReferenceResolver {
namespace {

using Workspaces = QList<QuillmereWorkspace>;
using Result = std::optional<QuillmereWorkspace>;

// The best score a fuzzy match may have, and how far ahead of the runner-up it must be.
constexpr double kMaximumScore = 0.34;
constexpr double kClearLead = 0.15;

// Words that carry no workspace identity in a spoken request. One-letter words
// ("a") are dropped by length instead.
const QSet<QString>& referenceNoise() {
    static const QSet<QString> noise{"workspace", "workspaces", "space", "project", "the",     "my",     "to",   "an",
                                     "switch",    "go",         "open",  "send",    "message", "please", "into", "in",
                                     "on",        "from",       "back",  "over",    "one",     "called", "named"};
    return noise;
}

constexpr UnicodeText::FoldOptions kReferenceFold{.locale = UnicodeText::FoldLocale::posix};

QStringList wordsOf(const QString& text) { return UnicodeText::words(text, kReferenceFold); }

// Lower-case words without diacritics, separated by single spaces.
QString normalized(const QString& text) { return wordsOf(text).join(QLatin1Char(' ')); }

QString compact(const QString& text) { return wordsOf(text).join(QString()); }

qsizetype length(const QString& text) { return UnicodeText::characterCount(text); }

double normalizedDistance(const QString& a, const QString& b) {
    const qsizetype longest = std::max<qsizetype>({length(a), length(b), 1});
    return static_cast<double>(UnicodeText::characterEditDistance(a, b)) / static_cast<double>(longest);
}

bool isVowel(const QString& character) {
    return character.size() == 1 && QStringLiteral("aeiou").contains(character.front());
}

// A coarse phonetic key, so that a misheard spelling ("feenix") still finds the
// name it sounds like ("phoenix"): both give "fnx".
QString soundKey(const QString& text) {
    UnicodeText::FoldOptions lowerOnly;
    lowerOnly.diacriticInsensitive = false;
    QString spelled = UnicodeText::folded(text, lowerOnly);
    spelled.replace(QStringLiteral("ph"), QStringLiteral("f"));
    spelled.replace(QStringLiteral("ck"), QStringLiteral("k"));
    spelled.replace(QLatin1Char('y'), QLatin1Char('i'));
    spelled.replace(QLatin1Char('c'), QLatin1Char('k'));
    spelled.replace(QLatin1Char('q'), QLatin1Char('k'));
    spelled.replace(QLatin1Char('z'), QLatin1Char('s'));

    QStringList key;
    const QStringList characters = UnicodeText::characters(spelled);
    for (qsizetype position = 0; position < characters.size(); ++position) {
        const QString& character = characters[position];
        if (!UnicodeText::isLetter(character.toUcs4().value(0))) continue;
        if (character == u"h" && !key.isEmpty() && !isVowel(key.last())) continue;
        if (isVowel(character) && position > 0) continue;
        if (!key.isEmpty() && character == key.last()) continue;
        key.append(character);
    }
    return key.join(QString());
}

struct Scored {
    qsizetype index;
    double score;
};

// Ascending and stable, so equal scores keep store order.
void sortByScore(std::vector<Scored>& scored) {
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score < b.score; });
}

// The best of the sorted scores when it leads the runner-up clearly.
std::optional<qsizetype> clearBest(const std::vector<Scored>& sorted) {
    if (sorted.empty()) return std::nullopt;
    if (sorted.size() == 1 || sorted[1].score - sorted[0].score >= kClearLead) return sorted[0].index;
    return std::nullopt;
}

// How one stage of the whole-reference resolution ended.
enum class Stage { matchedOne, ambiguous, noMatch };

template <typename Matches>
Stage runStage(const Workspaces& workspaces, Matches matches, Result& found) {
    std::optional<qsizetype> match;
    for (qsizetype i = 0; i < workspaces.size(); ++i) {
        if (!matches(workspaces[i])) continue;
        if (match) return Stage::ambiguous;
        match = i;
    }
    if (!match) return Stage::noMatch;
    found = workspaces[*match];
    return Stage::matchedOne;
}

QStringList exactAliases(const QuillmereWorkspace& workspace) {
    QStringList aliases;
    for (const QString& text :
         {workspace.name, workspaceIdText(workspace.id), workspace.folderPath, workspace.folderDisplayName()}) {
        const QString alias = normalized(text);
        if (!alias.isEmpty()) aliases.append(alias);
    }
    return aliases;
}

bool wordsWithin(const QString& text, const QSet<QString>& words) {
    const QStringList own = wordsOf(text);
    return !own.isEmpty() && std::all_of(own.begin(), own.end(), [&](const QString& w) { return words.contains(w); });
}

// `reference` is already in normal form. A score is the nearest of the workspace's
// compact name and folder; a distance never exceeds 1, the score of no name at all.
Result fuzzyMatch(const QString& reference, const Workspaces& workspaces, bool strict) {
    const QString wanted = QString(reference).remove(QLatin1Char(' '));
    if (strict && length(wanted) < 4) return std::nullopt;
    std::vector<Scored> scored;
    for (qsizetype i = 0; i < workspaces.size(); ++i) {
        double score = 1.0;
        for (const QString& name : {compact(workspaces[i].name), compact(workspaces[i].folderDisplayName())})
            if (!name.isEmpty()) score = std::min(score, normalizedDistance(wanted, name));
        scored.push_back({i, score});
    }
    sortByScore(scored);
    if (scored.empty() || scored[0].score > kMaximumScore) return std::nullopt;
    const auto best = clearBest(scored);
    return best ? Result(workspaces[*best]) : std::nullopt;
}

// Names embedded in a sentence: every run of one to three content words, joined
// without spaces, against each workspace's compact name and folder.
Result resolveSpokenFragments(const QString& text, const Workspaces& workspaces, const std::optional<QUuid>& avoiding) {
    QStringList content;
    for (const QString& word : wordsOf(text))
        if (length(word) >= 2 && !referenceNoise().contains(word)) content.append(word);
    if (content.isEmpty() || workspaces.isEmpty()) return std::nullopt;

    QStringList fragments;
    for (qsizetype i = 0; i < content.size(); ++i)
        for (qsizetype n = 1; n <= 3 && i + n <= content.size(); ++n)
            fragments.append(content.mid(i, n).join(QString()));

    std::vector<Scored> retained;
    for (qsizetype i = 0; i < workspaces.size(); ++i) {
        double d = 1.0;
        for (const QString& candidate : {compact(workspaces[i].name), compact(workspaces[i].folderDisplayName())}) {
            if (length(candidate) < 3) continue;
            const QString candidateKey = soundKey(candidate);
            for (const QString& fragment : fragments) {
                const double distance = normalizedDistance(fragment, candidate);
                const bool soundsAlike =
                    length(fragment) >= 4 && length(candidate) >= 4 && soundKey(fragment) == candidateKey;
                d = std::min({d, distance, soundsAlike ? 0.1 : 1.0});
            }
        }
        if (d <= kMaximumScore) retained.push_back({i, d});
    }
    sortByScore(retained);
    if (retained.empty()) return std::nullopt;
    if (const auto best = clearBest(retained)) return workspaces[*best];

    // Too close to call; when one of them is the workspace already open, the other is meant.
    if (!avoiding) return std::nullopt;
    std::erase_if(retained, [&](const Scored& s) { return workspaces[s.index].id == *avoiding; });
    const auto best = clearBest(retained);
    return best ? Result(workspaces[*best]) : std::nullopt;
}

// A reference that holds a path separator is a path, never a name: it names the one
// workspace whose folder it is, and a relative one ("../Api") names none.
bool isPath(const QString& reference) { return reference.contains(u'/'); }

Result workspaceAtFolder(const QString& reference, const Workspaces& workspaces) {
    const QString trimmed = reference.trimmed();
    if (!QDir::isAbsolutePath(trimmed)) return std::nullopt;
    const QString folder = QDir::cleanPath(trimmed);
    Result found;
    const auto atFolder = [&](const QuillmereWorkspace& w) { return QDir::cleanPath(w.folderPath) == folder; };
    return runStage(workspaces, atFolder, found) == Stage::matchedOne ? found : std::nullopt;
}

}  // namespace

Result resolveWhole(const QString& reference, const Workspaces& workspaces, bool strict) {
    if (isPath(reference)) return workspaceAtFolder(reference, workspaces);
    const QString r = normalized(reference);
    if (r.isEmpty()) return std::nullopt;
    const QStringList referenceWords = r.split(QLatin1Char(' '));
    const QSet<QString> t(referenceWords.begin(), referenceWords.end());

    Result found;
    const auto decided = [&](Stage stage) { return stage != Stage::noMatch; };

    if (decided(runStage(
            workspaces, [&](const QuillmereWorkspace& w) { return exactAliases(w).contains(r); }, found)))
        return found;

    if (!(strict && length(r) < 3)) {
        // The 8-character short id the list tool reports selects its workspace, in either case.
        const auto prefixes = [&](const QuillmereWorkspace& w) {
            return normalized(w.name).startsWith(r) || normalized(workspaceIdText(w.id)).startsWith(r);
        };
        if (decided(runStage(workspaces, prefixes, found))) return found;
    }

    const auto wordsMatch = [&](const QuillmereWorkspace& w) {
        return wordsWithin(w.name, t) || wordsWithin(w.folderDisplayName(), t);
    };
    if (decided(runStage(workspaces, wordsMatch, found))) return found;

    return fuzzyMatch(r, workspaces, strict);
}

Result resolveSwitchTarget(const QString& reference, const QString& spokenRequest, const Workspaces& workspaces,
                           const std::optional<QUuid>& current) {
    const QString trimmed = reference.trimmed();
    if (!trimmed.isEmpty()) {
        if (Result whole = resolveWhole(trimmed, workspaces, false)) return whole;
        if (isPath(trimmed)) return std::nullopt;
        return resolveSpokenFragments(trimmed, workspaces, current);
    }
    if (!spokenRequest.isEmpty()) {
        if (Result whole = resolveWhole(spokenRequest, workspaces, false)) return whole;
        if (Result fragment = resolveSpokenFragments(spokenRequest, workspaces, current)) return fragment;
    }
    Result other;
    for (const QuillmereWorkspace& workspace : workspaces) {
        if (current && workspace.id == *current) continue;
        if (other) return std::nullopt;
        other = workspace;
    }
    return other;
}

}  // namespace qm::WorkspaceReferenceResolver
