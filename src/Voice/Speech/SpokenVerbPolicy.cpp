#include "Voice/Speech/SpokenVerbPolicy.h"

#include <algorithm>
#include <cmath>

namespace qm::SpokenVerbPolicy {

namespace {

// How much less likely than its own words the model may find the words with the verb, and
// how much likelier than with any other verb (natural log units over the whole telling).
// Measured on the spoken corpus.
constexpr double kOwnMargin = 4.0;
constexpr double kRivalMargin = 2.0;
// Words sounding further than this from a verb are never weighed as it.
constexpr double kLikeness = 0.4;

// The verbs a spoken request to the assistant begins with.
constexpr const char* kVerbs[] = {"tell", "ask",    "open",  "start", "launch", "stop",   "pause",
                                  "play", "resume", "focus", "reset", "switch", "close",  "interrupt",
                                  "make", "show",   "read",  "go",    "send",   "cancel", "mute"};

// Words a request may begin with that are no misheard verb: the question, the negation,
// the one who is spoken to, and the verbs themselves.
bool isKept(const QString& word) {
    if (word.isEmpty() || word.front().isDigit() || word.endsWith(QLatin1String("n't"))) return true;
    static const QStringList kKept{"what",  "how",      "is",    "are",    "was",       "did",    "does",  "do",
                                   "who",   "why",      "where", "when",   "which",     "can",    "could", "would",
                                   "will",  "should",   "not",   "no",     "never",     "dont",   "hey",   "please",
                                   "yes",   "i",        "you",   "we",     "it",        "they",   "one",   "two",
                                   "three", "four",     "five",  "six",    "seven",     "eight",  "nine",  "ten",
                                   "next",  "previous", "thank", "thanks", "quillmere", "volume", "new"};
    return kKept.contains(word) ||
           std::ranges::any_of(kVerbs, [&](const char* verb) { return word == QLatin1String(verb); });
}

// The letters with each doubled one once: "tel" is "tell" misspelt, no other word.
QString undoubled(const QString& word) {
    QString letters;
    for (const QChar c : word)
        if (letters.isEmpty() || letters.back() != c) letters.append(c);
    return letters;
}

bool spaceOrEnd(const QString& text, qsizetype at) { return at >= text.size() || text[at] != QLatin1Char('-'); }

}  // namespace

QString withVerbPutBack(const QString& heard, const SpokenNamePolicy::Weigh& weigh) {
    const QList<SpokenNamePolicy::Word> words = SpokenNamePolicy::wordsOf(heard);
    if (words.isEmpty() || words.front().start != 0 || isKept(words.front().text)) return heard;
    struct Candidate {
        QString text;
        qsizetype verb = 0;
    };
    QList<Candidate> candidates;
    // The verb misheard as one word, or as two ("Star to", "Enter up"); never across a
    // hyphen ("L-Codex") nor taking a word a request keeps.
    for (qsizetype last = 0; last < std::min<qsizetype>(2, words.size()); ++last) {
        if (last > 0 &&
            (isKept(words[last].text) || heard.mid(words[0].end, words[1].start - words[0].end) != QLatin1String(" ")))
            break;
        if (!spaceOrEnd(heard, words[last].end)) continue;
        const QString said = heard.left(words[last].end);
        for (qsizetype v = 0; v < static_cast<qsizetype>(std::size(kVerbs)); ++v) {
            const QString verb = QString::fromLatin1(kVerbs[v]);
            if (SpokenNamePolicy::soundDistance(said.toLower(), verb) > kLikeness) continue;
            QString written = verb;
            if (heard.front().isUpper()) written[0] = written[0].toUpper();
            candidates.append({written + heard.mid(words[last].end), v});
        }
    }
    if (candidates.isEmpty()) return heard;
    // The verb's own letters but a doubled one: its spelling, which needs no weighing.
    for (const Candidate& candidate : candidates) {
        const QString verb = QString::fromLatin1(kVerbs[candidate.verb]);
        if (words.size() > 0 && undoubled(words.front().text) == undoubled(verb) &&
            candidate.text.mid(verb.size()) == heard.mid(words.front().end))
            return candidate.text;
    }
    QStringList tellings{heard};
    for (const Candidate& candidate : candidates) tellings.append(candidate.text);
    const std::vector<double> weights = weigh(tellings);
    if (weights.size() != static_cast<std::size_t>(tellings.size())) return heard;
    qsizetype best = 0;
    for (qsizetype c = 1; c < candidates.size(); ++c)
        if (weights[c + 1] > weights[best + 1]) best = c;
    double rival = -INFINITY;
    for (qsizetype c = 0; c < candidates.size(); ++c)
        if (candidates[c].verb != candidates[best].verb) rival = std::max(rival, weights[c + 1]);
    const double weight = weights[best + 1];
    if (weight + kOwnMargin < weights[0] || weight < rival + kRivalMargin) return heard;
    return candidates[best].text;
}

}  // namespace qm::SpokenVerbPolicy
