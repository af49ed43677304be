#include "DispatchAuthority/ComputerControl/ComputerControlAppIdentityPolicy.h"

#include <algorithm>

#include <QCollator>

#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlAppIdentityPolicy {

QString foldedWordForm(const QString& text) {
    return UnicodeText::words(text, {.locale = UnicodeText::FoldLocale::current}).join(QLatin1Char(' '));
}

const QList<std::pair<QString, QStringList>>& builtInAliases() {
    static const QList<std::pair<QString, QStringList>> aliases{
        {"com.google.chrome", {"Chrome", "Google Chrome"}},
        {"com.spotify.client", {"Spotify"}},
        {"com.openai.codex", {"Codex", "ChatGPT", "OpenAI Codex"}},
        {"com.openai.chat", {"ChatGPT Classic", "ChatGPT"}},
    };
    return aliases;
}

QStringList spokenNames(const QString& displayName, const QString& appId,
                        const std::optional<QString>& executableName) {
    QStringList names{displayName};
    if (executableName && !executableName->trimmed().isEmpty()) names.append(executableName->trimmed());
    const QString key = appId.toLower();
    for (const auto& [identifier, aliases] : builtInAliases())
        if (identifier == key) names += aliases;

    QStringList forms;
    for (const QString& name : names) {
        const QString form = foldedWordForm(name);
        if (!form.isEmpty() && !forms.contains(form)) forms.append(form);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(forms.begin(), forms.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return forms;
}

}  // namespace qm::ComputerControlAppIdentityPolicy
