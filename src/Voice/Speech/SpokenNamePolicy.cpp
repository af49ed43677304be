#include "Voice/Speech/SpokenNamePolicy.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"

namespace qm::SpokenNamePolicy {

QList<Word> wordsOf(const QString& text) {
    QList<Word> words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool inWord = i < text.size() && (text[i].isLetterOrNumber() || text[i] == QLatin1Char('\''));
        if (inWord && start < 0) start = i;
        if (!inWord && start >= 0) {
            words.append({text.mid(start, i - start).toLower(), start, i});
            start = -1;
        }
    }
    return words;
}

namespace {

// How much less likely than its own words the model may find the words with the name, and
// how much likelier than with any other name (natural log units over the whole telling).
// Measured on the spoken corpus.
constexpr double kOwnMargin = 6.5;
constexpr double kRivalMargin = 2.0;
// Words sounding further than this from a name are never weighed as it.
constexpr double kLikeness = 0.5;
// Two names on the canvas a sound or two apart ("Grok", "Brock") sound the same to the model
// too: a word misheard for either is never put back as one of them.
constexpr double kAlikeNames = 1.0;
constexpr qsizetype kLongestSpan = 3;

bool isOne(const QString& word, std::initializer_list<const char*> list) {
    return std::ranges::any_of(list, [&](const char* item) { return word == QLatin1String(item); });
}

// Words a name never stands in for: what they would drop or change is the request itself.
bool isKept(const QString& word) {
    if (!word.isEmpty() && word.front().isDigit()) return true;
    if (word.endsWith(QLatin1String("n't"))) return true;
    return isOne(word, {"the",   "a",       "an",     "to",      "in",       "on",       "of",      "and",   "or",
                        "nor",   "for",     "with",   "without", "my",       "your",     "our",     "his",   "her",
                        "their", "its",     "this",   "that",    "these",    "those",    "all",     "every", "not",
                        "no",    "never",   "none",   "nothing", "neither",  "dont",     "cannot",  "cant",  "wont",
                        "zero",  "one",     "two",    "three",   "four",     "five",     "six",     "seven", "eight",
                        "nine",  "ten",     "eleven", "twelve",  "thirteen", "twenty",   "thirty",  "forty", "fifty",
                        "sixty", "seventy", "eighty", "ninety",  "hundred",  "thousand", "million", "point", "half",
                        "first", "second",  "third"});
}

// Alone they are who is meant, never a misheard name.
bool isPronoun(const QString& word) {
    return isOne(word, {"me", "you", "him", "them", "us", "it", "everyone", "everybody", "someone", "i", "we", "they"});
}

// The words after which the next names a card or an agent, and what may stand between.
struct Trigger {
    qsizetype slot = -1;         // the first word the name may take
    bool needsFollower = false;  // the slot must end before a word of `kFollowers`
};

std::optional<Trigger> triggerAt(const QList<Word>& words, qsizetype i) {
    const QString& word = words[i].text;
    if (isOne(word, {"tell", "ask", "focus", "interrupt", "reset", "launch", "start", "stop", "make"}))
        return Trigger{i + 1, false};
    if (word == QLatin1String("to") && i > 0 && isOne(words[i - 1].text, {"go", "switch"}))
        return Trigger{i + 1, false};
    if (word == QLatin1String("switch") && i + 1 < words.size() && words[i + 1].text != QLatin1String("to"))
        return Trigger{i + 1, false};
    if (isOne(word, {"open", "close"})) {
        // "open a new X terminal", "close the X terminal"; after "the" only a card's kind may
        // follow ("open the code folder" names none).
        qsizetype next = i + 1;
        bool definite = false;
        while (next < words.size() && isOne(words[next].text, {"a", "an", "new", "the", "all", "two", "three"})) {
            definite = definite || words[next].text == QLatin1String("the");
            ++next;
        }
        return Trigger{next, definite};
    }
    return std::nullopt;
}

bool isFollower(const QString& word, bool strict) {
    if (isOne(word, {"terminal", "terminals", "agent", "agents"})) return true;
    return !strict && isOne(word, {"to", "not", "the", "in", "and"});
}

// Only spaces between two words: one clause, nothing said between them.
bool onlySpaceBetween(const QString& text, const Word& a, const Word& b) {
    for (qsizetype i = a.end; i < b.start; ++i)
        if (text[i] != QLatin1Char(' ')) return false;
    return true;
}

// A rough sound key: consonants as heard (soft c and g, digraphs, silent letters), each run
// of vowels one vowel, doubled sounds once.
QString soundKey(const QString& word) {
    QString w;
    for (const QChar c : word.toLower())
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) w.append(c);
    const auto isVowel = [](QChar c) { return QStringLiteral("aeiouy").contains(c); };
    QString key;
    const auto push = [&](char sound) {
        if (key.isEmpty() || key.back() != QLatin1Char(sound)) key.append(QLatin1Char(sound));
    };
    for (qsizetype i = 0; i < w.size(); ++i) {
        const char c = w[i].toLatin1();
        const char next = i + 1 < w.size() ? w[i + 1].toLatin1() : '\0';
        const bool soft = next == 'e' || next == 'i' || next == 'y';
        const auto pair = [&](char second, char sound) {
            if (next != second) return false;
            if (sound) push(sound);
            ++i;
            return true;
        };
        if ((c == 'p' && pair('h', 'f')) || (c == 'c' && pair('k', 'k')) || (c == 'c' && pair('h', 'C')) ||
            (c == 's' && pair('h', 'S')) || (c == 't' && pair('h', 'T')) || (c == 'g' && pair('h', '\0')) ||
            (c == 'w' && pair('h', 'w')))
            continue;
        if (c == 'k' && next == 'n' && i == 0) continue;
        if (c == 'y' && i == 0 && next && isVowel(w[i + 1])) {
            push('y');
        } else if (c == 'w' && i > 0 && isVowel(w[i - 1])) {
            push('a');
        } else if (c == 'h' && i > 0) {
            continue;
        } else if (isVowel(w[i])) {
            push('a');
        } else if (c == 'q') {
            push('k');
        } else if (c == 'x') {
            push('k');
            push('s');
        } else if (c == 'c') {
            push(soft ? 's' : 'k');
        } else if (c == 'g') {
            push(soft && i == 0 ? 'j' : 'g');
        } else if (c == 'z') {
            push('s');
        } else {
            push(c);
        }
    }
    return key;
}

double substitution(QChar a, QChar b) {
    if (a == b) return 0;
    static const char* const kAlike[] = {"bp", "dt", "gk", "lr", "fvT", "mn", "jyC", "sSC", "dj", "bv"};
    for (const char* group : kAlike) {
        const QLatin1String letters(group);
        if (letters.contains(a) && letters.contains(b)) return 0.5;
    }
    return 1;
}

double insertion(QChar c) { return QStringLiteral("ahwy").contains(c) ? 0.5 : 1.0; }

double keyDistance(const QString& a, const QString& b) {
    std::vector<double> previous(static_cast<std::size_t>(b.size()) + 1), current(previous.size());
    for (qsizetype j = 0; j < b.size(); ++j) previous[j + 1] = previous[j] + insertion(b[j]);
    for (qsizetype i = 0; i < a.size(); ++i) {
        current[0] = previous[0] + insertion(a[i]);
        for (qsizetype j = 0; j < b.size(); ++j)
            current[j + 1] = std::min({previous[j] + substitution(a[i], b[j]), previous[j + 1] + insertion(a[i]),
                                       current[j] + insertion(b[j])});
        std::swap(previous, current);
    }
    return previous.back();
}

QString compact(const QString& text) {
    QString letters;
    for (const QChar c : text.toLower())
        if (c.isLetterOrNumber()) letters.append(c);
    return letters;
}

// Names no misheard word is put back as: the shell's is the word for a card's kind, and the
// product's own names no card. Heard as said, they stay as they are.
bool neverPutBack(const QString& name) {
    return isFollower(compact(name), true) || compact(name) == compact(SpokenCommandPhrasesPolicy::productName());
}

struct Candidate {
    QString text;
    qsizetype name = 0;
    qsizetype end = 0;  // where the name ends in `text`
};

// The tellings with a name in the slot: each span of words that may be a misheard name,
// with each name that sounds near enough to it.
QList<Candidate> candidatesAt(const QString& heard, const QList<Word>& words, const Trigger& trigger,
                              const QStringList& names) {
    QList<Candidate> candidates;
    const qsizetype first = trigger.slot;
    if (first >= words.size()) return candidates;
    // A name already there is the name said, the trigger's word among it ("open code"); in
    // the slot alone and spaced otherwise ("ask Open Code to"), it is written as the name is.
    for (qsizetype from = std::max<qsizetype>(first - 1, 0); from <= first; ++from) {
        QString said;
        for (qsizetype k = from; k < words.size() && k < first + kLongestSpan; ++k) {
            said += words[k].text;
            const auto named = std::ranges::find_if(names, [&](const QString& name) { return compact(name) == said; });
            if (named == names.end()) continue;
            const qsizetype length = words[k].end - words[from].start;
            if (from < first || k == from || heard.mid(words[from].start, length) == *named) return {};
            QString text = heard;
            text.replace(words[from].start, length, *named);
            return {Candidate{text, named - names.begin(), words[from].start + named->size()}};
        }
    }
    QString spoken;
    for (qsizetype last = first; last < words.size() && last < first + kLongestSpan; ++last) {
        // A card's kind ends the name before it ("open a new X terminal").
        if (isKept(words[last].text) || isFollower(words[last].text, true)) break;
        if (last > first && !onlySpaceBetween(heard, words[last - 1], words[last])) break;
        spoken += words[last].text;
        if (last == first && isPronoun(words[last].text)) continue;
        const bool atEnd = last + 1 == words.size() || !onlySpaceBetween(heard, words[last], words[last + 1]);
        if (!atEnd && !isFollower(words[last + 1].text, trigger.needsFollower)) continue;
        if (atEnd && trigger.needsFollower) continue;
        for (qsizetype n = 0; n < names.size(); ++n) {
            if (neverPutBack(names[n]) || soundDistance(spoken, names[n]) > kLikeness) continue;
            QString text = heard;
            text.replace(words[first].start, words[last].end - words[first].start, names[n]);
            candidates.append({text, n, words[first].start + names[n].size()});
        }
    }
    return candidates;
}

bool isName(const QString& word, const QStringList& names) {
    return std::ranges::any_of(names, [&](const QString& name) { return compact(name) == word; });
}

// The telling the model bears out among the candidates: nearly as likely as its own words,
// clearly likelier than with any other name, and no other name on the canvas sounds the same.
std::optional<Candidate> chosen(const QString& text, const QList<Candidate>& candidates, const QStringList& names,
                                const Weigh& weigh) {
    if (candidates.isEmpty()) return std::nullopt;
    QStringList tellings{text};
    for (const Candidate& candidate : candidates) tellings.append(candidate.text);
    const std::vector<double> weights = weigh(tellings);
    if (weights.size() != static_cast<std::size_t>(tellings.size())) return std::nullopt;
    qsizetype best = 0;
    for (qsizetype c = 1; c < candidates.size(); ++c)
        if (weights[c + 1] > weights[best + 1]) best = c;
    double rival = -INFINITY;
    for (qsizetype c = 0; c < candidates.size(); ++c)
        if (candidates[c].name != candidates[best].name) rival = std::max(rival, weights[c + 1]);
    const double weight = weights[best + 1];
    if (weight + kOwnMargin < weights[0] || weight < rival + kRivalMargin) return std::nullopt;
    const QString& name = names[candidates[best].name];
    if (std::ranges::any_of(names, [&](const QString& other) { return soundAlike(other, name); })) return std::nullopt;
    return candidates[best];
}

// A verb and the name after it written as one word, where a request begins: "OpenCodex" is
// the two words, "Telgrock" may be "Tell Grok". Never a word in a name's slot ("ask
// OpenCodex" may be OpenCode and a word's start) nor one mid-sentence ("the telephone").
QList<Candidate> gluedAt(const QString& heard, const QList<Word>& words, qsizetype i, const QStringList& names) {
    const QString& word = words[i].text;
    if (isName(word, names) || (i > 0 && (triggerAt(words, i - 1) || onlySpaceBetween(heard, words[i - 1], words[i]))))
        return {};
    static const struct {
        const char* verb;
        std::initializer_list<const char*> heardAs;
    } kVerbs[] = {{"open", {"open"}},   {"tell", {"tell", "tel"}}, {"ask", {"ask", "asc"}},
                  {"stop", {"stop"}},   {"start", {"start"}},      {"launch", {"launch"}},
                  {"focus", {"focus"}}, {"reset", {"reset"}},      {"close", {"close"}}};
    QList<Candidate> candidates;
    for (const auto& [verb, heardAs] : kVerbs) {
        for (const char* form : heardAs) {
            const QLatin1String start(form);
            if (!word.startsWith(start) || word.size() == start.size()) continue;
            const QString rest = word.mid(start.size());
            for (qsizetype n = 0; n < names.size(); ++n) {
                const bool exact = rest == compact(names[n]);
                if (neverPutBack(names[n])) continue;
                if (!exact && (rest.size() < 3 || soundDistance(rest, names[n]) > kLikeness)) continue;
                // Split as written where only the space was missing; else the verb as said.
                QString said = exact ? heard.mid(words[i].start, start.size()) : QString::fromLatin1(verb);
                if (!exact && heard[words[i].start].isUpper()) said[0] = said[0].toUpper();
                QString text = heard;
                text.replace(words[i].start, words[i].end - words[i].start, said + QLatin1Char(' ') + names[n]);
                candidates.append({text, n, words[i].start + said.size() + 1 + names[n].size()});
                if (exact) return {candidates.back()};
            }
        }
    }
    return candidates;
}

// Each glued verb and name, split where the model bears it out.
QString withGluedNamesSplit(const QString& heard, const QStringList& names, const Weigh& weigh) {
    QString text = heard;
    for (qsizetype i = 0;; ++i) {
        const QList<Word> words = wordsOf(text);
        if (i >= words.size()) return text;
        const std::optional<Candidate> split = chosen(text, gluedAt(text, words, i, names), names, weigh);
        // A word alone is a request only with the space lost ("OpenCodex"): read as a verb and
        // a name it sounds like ("Closetless", said "do not close atlas"), it would be a
        // request of words the model never wrote, whatever else was said and lost.
        const bool lone = words.size() == 1 && split && compact(split->text) != words[0].text;
        if (split && !lone) text = split->text;
    }
}

}  // namespace

bool soundAlike(const QString& a, const QString& b) {
    return compact(a) != compact(b) && keyDistance(soundKey(a), soundKey(b)) <= kAlikeNames;
}

QStringList alikeNamesSaid(const QString& heard, const QStringList& names) {
    QStringList said;
    for (const Word& word : wordsOf(heard)) said.append(word.text);
    QStringList alike;
    for (const QString& name : names) {
        QStringList own;
        for (const Word& word : wordsOf(name)) own.append(word.text);
        if (own.isEmpty() || own.size() > said.size()) continue;
        bool named = false;
        for (qsizetype start = 0; start + own.size() <= said.size() && !named; ++start)
            named = std::equal(own.cbegin(), own.cend(), said.cbegin() + start);
        if (!named || std::ranges::none_of(names, [&](const QString& other) { return soundAlike(other, name); }))
            continue;
        for (const QString& word : std::as_const(own))
            if (!alike.contains(word)) alike.append(word);
    }
    return alike;
}

double soundDistance(const QString& heard, const QString& name) {
    QString a;
    for (const QString& word : heard.split(QLatin1Char(' '), Qt::SkipEmptyParts)) a += soundKey(word);
    const QString b = soundKey(name);
    const auto longer = static_cast<double>(std::max<qsizetype>({a.size(), b.size(), 1}));
    return keyDistance(a, b) / longer;
}

QString withNamesPutBack(const QString& heard, const QStringList& names, const Weigh& weigh) {
    QString text = withGluedNamesSplit(heard, names, weigh);
    qsizetype from = 0;  // the words before it are settled
    for (;;) {
        const QList<Word> words = wordsOf(text);
        std::optional<Trigger> trigger;
        for (qsizetype i = 0; i < words.size() && !trigger; ++i)
            if (words[i].start >= from) trigger = triggerAt(words, i);
        if (!trigger) return text;
        from = trigger->slot < words.size() ? words[trigger->slot].start + 1 : text.size();
        const std::optional<Candidate> named = chosen(text, candidatesAt(text, words, *trigger, names), names, weigh);
        if (!named) continue;
        text = named->text;
        from = named->end;
    }
}

}  // namespace qm::SpokenNamePolicy
