#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"

#include <vector>

#include "Agents/Kinds/AgentProfile.h"

namespace qm::TerminalPromptGlyphPolicy {

const QSet<QString>& glyphs(AgentKind agent) {
    static const std::vector<QSet<QString>> sets = [] {
        std::vector<QSet<QString>> built;
        for (const AgentProfile& profile : agentProfiles()) {
            QSet<QString>& set = built.emplace_back();
            for (const char16_t* glyph : profile.promptGlyphs) {
                if (glyph) set.insert(QString::fromUtf16(glyph));
            }
        }
        return built;
    }();
    return sets[std::size_t(agentProfile(agent).kind)];
}

}  // namespace qm::TerminalPromptGlyphPolicy
