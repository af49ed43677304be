#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"

namespace qm::TerminalPromptGlyphPolicy {

QSet<QString> glyphs(AgentKind agent) {
    switch (agent) {
    case AgentKind::claude: return {QStringLiteral("\u276F")};
    case AgentKind::codex: return {QStringLiteral("\u203A"), QStringLiteral("\u00BB")};
    case AgentKind::shell:
    case AgentKind::gemini:
    case AgentKind::opencode:
    case AgentKind::cursor:
    case AgentKind::grok: break;
    }
    return {};
}

}  // namespace qm::TerminalPromptGlyphPolicy
