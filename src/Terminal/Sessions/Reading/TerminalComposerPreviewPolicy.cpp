#include "Terminal/Sessions/Reading/TerminalComposerPreviewPolicy.h"

#include <QRegularExpression>

namespace qm::TerminalComposerPreviewPolicy {

QString join(const QList<TerminalComposerPreviewPart>& parts) {
    QString joined;
    for (const TerminalComposerPreviewPart& part : parts) {
        if (!joined.isEmpty() && !part.continuesPreviousPhysicalRow) joined.append(QLatin1Char(' '));
        joined.append(part.text);
    }
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    joined.replace(whiteSpace, QStringLiteral(" "));
    return joined.trimmed();
}

QString comparisonText(const QString& text) {
    QString kept;
    for (const char32_t codePoint : text.toLower().toUcs4()) {
        if (codePoint == 0 || QChar::isSpace(codePoint)) continue;
        kept.append(QString::fromUcs4(&codePoint, 1));
    }
    return kept;
}

}  // namespace qm::TerminalComposerPreviewPolicy
