#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

#include <QRegularExpression>
#include <QStringList>

namespace qm {

namespace VoiceSessionDeactivationIntentPolicy {

QString normalized(const QString& text) {
    // Decomposition drops the marks of accented letters; case folding follows.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QStringList runs;
    QString run;
    for (const QChar c : decomposed) {
        if (c.isMark()) continue;
        if (c.isLetterOrNumber()) {
            run += c.toCaseFolded();
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty()) runs.append(run);
    return runs.join(QLatin1Char(' '));
}

bool isExplicitStopCommand(const QString& text) {
    // "quilmer" and "quill mere" are how the on-device recogniser most often writes the name.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:(?:hey|ok|okay|please|now|quillmere|quilmer|quill mere) )*"
        "(?:(?:can you|could you|would you|i want you to|i would like you to|you can) )?"
        "(?:(?:hey|ok|okay|please|now|quillmere|quilmer|quill mere) )*"
        "(?:go to sleep|sleep|stop listening|stop listening to me|voice off|ab sunna band kar do|sunna band kar do|"
        "turn (?:(?:the|your) )?(?:mic|microphone) off|turn off (?:(?:the|your) )?(?:mic|microphone)|"
        "end (?:(?:the|this) )?voice session)"
        "(?: now| please| thanks)*$"));
    return pattern.match(normalized(text)).hasMatch();
}

namespace {

using Phrases = std::vector<QStringList>;

// Phrases between bars, words between spaces.
Phrases phrases(const char* texts) {
    Phrases out;
    for (const QString& text : QString::fromLatin1(texts).split(QLatin1Char('|')))
        out.push_back(text.split(QLatin1Char(' ')));
    // Longest first, so that "that s all" is read before "that s" and "all".
    std::ranges::stable_sort(out, std::ranges::greater{}, &QStringList::size);
    return out;
}

// The words of ending, in the languages the session is spoken in.
const Phrases& endings() {
    static const Phrases list = phrases(
        "stop listening|stop listening to me|quit listening|no more listening|go to sleep|sleep|"
        "go inactive|goodbye|good bye|bye|bye bye|that s all|that is all|that ll be all|"
        "that will be all|all for now|that s it|done for now|i m done|i am done|we re done|"
        "we are done|good night|goodnight|see you|see you later|voice off|mic off|microphone off|"
        "turn off|switch off|shut off|end the session|end this session|end session|"
        "end the voice session|end this voice session|end voice|deactivate|go away|rest|"
        "you can rest|dismissed|you re dismissed|deja de escuchar|para de escuchar|adios|"
        "hasta luego|buenas noches|a dormir|vete a dormir|arrete d ecouter|au revoir|bonne nuit|"
        "hor auf zuzuhoren|tschuss|gute nacht|ab sunna band kar do|sunna band kar do|"
        "sunna band karo|band kar do");
    return list;
}

// Words that say nothing of their own around an ending: greetings, thanks, the name.
const Phrases& fillers() {
    static const Phrases list = phrases(
        "okay|ok|hey|please|now|thanks|thank you|so|well|alright|all right|right|no|yes|yeah|yep|"
        "quillmere|quilmer|quill mere|you can|can you|could you|would you|i think|for now|"
        "for today|for the day|here|then|just|really|gracias|por favor|merci|danke|bitte|ya|ji|bas");
    return list;
}

// The longest phrase of the list that the words hold from `at`, in words; 0 when none.
qsizetype matchAt(const QStringList& words, qsizetype at, const Phrases& list) {
    for (const QStringList& phrase : list) {
        if (at + phrase.size() > words.size()) continue;
        if (std::equal(phrase.begin(), phrase.end(), words.begin() + at)) return phrase.size();
    }
    return 0;
}

}  // namespace

bool wordsMayEndSession(const QString& text) {
    if (text.trimmed().endsWith(u'?')) return false;
    const QString folded = normalized(text);
    const QString padded = QLatin1Char(' ') + folded + QLatin1Char(' ');
    const auto holds = [&](std::initializer_list<const char*> words) {
        return std::ranges::any_of(words, [&](const char* word) {
            return padded.contains(QLatin1Char(' ') + QLatin1String(word) + QLatin1Char(' '));
        });
    };
    // A word that keeps the session, or an instruction for someone else to carry.
    if (holds({"don t", "dont", "do not", "not", "never", "keep", "tell", "ask", "send", "type", "write", "paste",
               "prompt", "are you", "is it"}))
        return false;
    // The words must be an ending and nothing else: "put the display to sleep", "turn off dark
    // mode" and "the rest of the file" hold a word of ending but ask for something else, and a
    // model that answers "deactivate" to everything must not end the session on them.
    const QStringList words = folded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ending = false;
    for (qsizetype at = 0; at < words.size();) {
        const qsizetype end = matchAt(words, at, endings());
        const qsizetype filler = matchAt(words, at, fillers());
        if (end == 0 && filler == 0) return false;
        ending = ending || end >= filler;
        at += std::max(end, filler);
    }
    return ending;
}

}  // namespace VoiceSessionDeactivationIntentPolicy

}  // namespace qm
