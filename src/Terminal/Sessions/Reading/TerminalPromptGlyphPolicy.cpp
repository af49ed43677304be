#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"

namespace qm::TerminalPromptGlyphPolicy {

QSet<QString> glyphs(const QString& agentID) {
    if (agentID == u"claude") return {QStringLiteral("\u276F")};
    if (agentID == u"codex") return {QStringLiteral("\u203A"), QStringLiteral("\u00BB")};
    return {};
}

}  // namespace qm::TerminalPromptGlyphPolicy
