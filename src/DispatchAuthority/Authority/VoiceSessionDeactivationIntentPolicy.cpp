#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"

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

}  // namespace VoiceSessionDeactivationIntentPolicy

}  // namespace qm
