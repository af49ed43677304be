#include "Voice/Speech/WakeWordPolicy.h"

#include <QSet>
#include <QStringList>

#include "Foundation/Text/UnicodeText.h"

namespace qm::WakeWordPolicy {

namespace {

// The name and three one-word hearings of it, one an ordinary word.
const QSet<QString>& oneWordForms() {
    static const QSet<QString> forms{QStringLiteral("quillmere"), QStringLiteral("quilmere"), QStringLiteral("kilmer"),
                                     QStringLiteral("glimmer")};
    return forms;
}

const QSet<QString>& firstHalves() {
    static const QSet<QString> halves{QStringLiteral("quill"), QStringLiteral("quil"), QStringLiteral("kill"),
                                      QStringLiteral("will")};
    return halves;
}

const QSet<QString>& secondHalves() {
    static const QSet<QString> halves{QStringLiteral("mere"), QStringLiteral("mir"), QStringLiteral("meer")};
    return halves;
}

bool isLetterScalar(char32_t scalar) { return UnicodeText::isLetter(scalar); }

}  // namespace

bool isWakePhrase(const QString& transcript) {
    const QStringList words = UnicodeText::runs(transcript.toLower(), isLetterScalar);
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != QLatin1String("hey")) continue;
        if (oneWordForms().contains(words[i + 1])) return true;
        if (i + 2 < words.size() && firstHalves().contains(words[i + 1]) && secondHalves().contains(words[i + 2]))
            return true;
    }
    return false;
}

}  // namespace qm::WakeWordPolicy
