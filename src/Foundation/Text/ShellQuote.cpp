#include "Foundation/Text/ShellQuote.h"

namespace qm {

QString describe(ShellQuoteError error) {
    switch (error) {
    case ShellQuoteError::nulCharacter: return QStringLiteral("A shell command cannot contain a NUL character.");
    }
    return {};
}

namespace ShellQuote {

std::expected<QString, ShellQuoteError> word(const QString& text) {
    if (text.contains(QChar(u'\0'))) return std::unexpected(ShellQuoteError::nulCharacter);
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        if (c == u'\'')
            quoted += QStringLiteral("'\\''");
        else
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

std::expected<QString, ShellQuoteError> commandLine(const QStringList& words) {
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& text : words) {
        auto one = word(text);
        if (!one) return std::unexpected(one.error());
        quoted << *one;
    }
    return quoted.join(u' ');
}

}  // namespace ShellQuote
}  // namespace qm
