#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"

#include "Terminal/Sessions/Launch/AgentProfile.h"

namespace qm::TerminalPromptGlyphPolicy {

QSet<QString> glyphs(AgentKind agent) {
    QSet<QString> set;
    for (const char16_t* glyph : agentProfile(agent).promptGlyphs) {
        if (glyph) set.insert(QString::fromUtf16(glyph));
    }
    return set;
}

}  // namespace qm::TerminalPromptGlyphPolicy
