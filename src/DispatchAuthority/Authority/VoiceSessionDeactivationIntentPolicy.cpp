#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"

#include <algorithm>
#include <initializer_list>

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

bool wordsMayEndSession(const QString& text) {
    if (text.trimmed().endsWith(u'?')) return false;
    const QString words = QLatin1Char(' ') + normalized(text) + QLatin1Char(' ');
    const auto holds = [&](std::initializer_list<const char*> phrases) {
        return std::ranges::any_of(phrases, [&](const char* phrase) {
            return words.contains(QLatin1Char(' ') + QLatin1String(phrase) + QLatin1Char(' '));
        });
    };
    // A word that keeps the session, or an instruction for someone else to carry.
    if (holds({"don t", "dont", "do not", "not", "never", "keep", "tell", "ask", "send", "type", "write", "paste",
               "prompt", "are you", "is it"}))
        return false;
    // Every language the question is asked in ends with some such word; the model decides whether
    // it ends this session.
    return holds({"stop listening",   "listening",   "listen",        "sleep",       "goodbye",
                  "good bye",         "bye",         "that s all",    "that is all", "that ll be all",
                  "that will be all", "all for now", "done for now",  "i m done",    "we re done",
                  "good night",       "goodnight",   "see you",       "voice off",   "mic off",
                  "microphone off",   "turn off",    "switch off",    "shut off",    "end the session",
                  "end this session", "end session", "end the voice", "end voice",   "deactivate",
                  "go away",          "rest",        "dismissed",     "escuchar",    "adios",
                  "hasta luego",      "dormir",      "ecouter",       "au revoir",   "zuhoren",
                  "tschuss",          "sunna band",  "band kar"});
}

}  // namespace VoiceSessionDeactivationIntentPolicy

}  // namespace qm
