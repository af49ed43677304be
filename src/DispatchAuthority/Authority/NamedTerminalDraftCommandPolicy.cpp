#include "DispatchAuthority/Authority/NamedTerminalDraftCommandPolicy.h"

#include <QRegularExpression>

namespace qm::NamedTerminalDraftCommandPolicy {

std::optional<Command> command(const QString& utterance, const QString& exactTerminalTitle) {
    const QString title = exactTerminalTitle.trimmed();
    if (title.isEmpty()) return std::nullopt;
    // The title is quoted whole, so its own metacharacters never change the pattern.
    const QString pattern =
        QStringLiteral(
            R"((?is)(?:\b(?:pass|pause|send|submit|forward|deliver|paste)\b\s+(?:this|the)\s+(?:prompt|draft|message|text)\s+(?:to\s+)?)") +
        QRegularExpression::escape(title) +
        QStringLiteral(R"(\s+(?:and\s+)?(?:execute|executed|submit|run)(?:\s+it)?(?:\s+please)?[.!?]*\s*)$)");
    // Unicode word boundaries and white space, as the recogniser's text needs.
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid()) return std::nullopt;
    const QRegularExpressionMatch match = expression.match(utterance);
    if (!match.hasMatch()) return std::nullopt;
    const QString before = utterance.left(match.capturedStart()).trimmed();
    return Command{before.isEmpty() ? QStringLiteral("submit_existing_draft") : QStringLiteral("append_to_draft"),
                   match.captured()};
}

}  // namespace qm::NamedTerminalDraftCommandPolicy
