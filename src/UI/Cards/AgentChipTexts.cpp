#include "UI/Cards/AgentChipTexts.h"

#include <array>
#include <cstddef>

#include <QtGlobal>

namespace qm {
namespace {

const std::array<AgentChipTexts, 7> kChipTexts{{
    {.kind = AgentKind::shell},
    {.kind = AgentKind::claude, .defaultModelSubtitle = "account default"},
    {.kind = AgentKind::codex, .defaultModelSubtitle = "from config.toml"},
    {.kind = AgentKind::gemini},
    {.kind = AgentKind::opencode, .modelFootnote = "from `opencode models`"},
    {.kind = AgentKind::cursor,
     .modelFootnote = "from `cursor-agent --list-models` when signed in",
     .effortFootnote = "needs an explicit model"},
    {.kind = AgentKind::grok, .modelFootnote = "from `grok models`"},
}};

}  // namespace

const AgentChipTexts& agentChipTexts(AgentKind kind) {
    const auto index = std::size_t(kind);
    const AgentChipTexts& texts = index < kChipTexts.size() ? kChipTexts[index] : kChipTexts[0];
    // Indexed by kind: each row must stand at its kind's place.
    Q_ASSERT(texts.kind == kind);
    return texts;
}

}  // namespace qm
