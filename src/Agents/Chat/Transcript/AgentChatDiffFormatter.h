#pragma once

#include <QString>

namespace qm {

// A compact line diff of an edit for a tool card: an optional "--- path" header, the
// removed lines as "- " and the added ones as "+ ", no hunk headers or context.
namespace AgentChatDiffFormatter {

QString unified(const QString& path, const QString& before, const QString& after, qsizetype maximumLines);

}  // namespace AgentChatDiffFormatter

}  // namespace qm
