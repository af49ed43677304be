#include "Agents/Chat/Transcript/AgentChatDiffFormatter.h"

#include <QStringList>

namespace qm {

QString AgentChatDiffFormatter::unified(const QString& path, const QString& before, const QString& after,
                                        qsizetype maximumLines) {
    const QStringList old = before.split(u'\n');
    const QStringList updated = after.split(u'\n');
    QStringList lines;
    if (!path.isEmpty()) lines.append(QStringLiteral("--- ") + path);
    qsizetype prefix = 0;
    while (prefix < old.size() && prefix < updated.size() && old[prefix] == updated[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < old.size() - prefix && suffix < updated.size() - prefix &&
           old[old.size() - 1 - suffix] == updated[updated.size() - 1 - suffix])
        ++suffix;
    for (qsizetype i = prefix; i < old.size() - suffix; ++i) lines.append(QStringLiteral("- ") + old[i]);
    for (qsizetype i = prefix; i < updated.size() - suffix; ++i) lines.append(QStringLiteral("+ ") + updated[i]);
    const qsizetype keep = std::max<qsizetype>(maximumLines, 0);
    if (lines.size() > keep) {
        const qsizetype dropped = lines.size() - keep;
        lines.resize(keep);
        lines.append(QStringLiteral("\u2026 %1 more line%2").arg(dropped).arg(dropped == 1 ? "" : "s"));
    }
    return lines.join(u'\n');
}

}  // namespace qm
