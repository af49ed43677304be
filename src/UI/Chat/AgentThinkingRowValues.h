#pragma once

#include <optional>

#include <QVariantMap>

#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "UI/Chat/AgentChatBlockViewState.h"

namespace qm {

// What the row of one thinking block shows: its header with the time it took (a live
// clock while it runs), whether it is open, and its text's window. Pure.
namespace AgentThinkingRowValues {

// While streaming, a long text shows only its tail: the ellipsis and this many characters,
// once it is longer than `streamingTailThreshold`.
inline constexpr qsizetype streamingTailCharacters = 300;
inline constexpr qsizetype streamingTailThreshold = 320;

QVariantMap values(const AgentChatBlock::Thinking& thinking, const AgentChatBlockViewState& state,
                   const AgentChatBlockContext& context);

// The whole seconds the live clock of an unfinished block shows at `now` (never below 0);
// none for a finished block, whose header does not read the time.
std::optional<qint64> liveSeconds(const AgentChatBlock::Thinking& thinking, AgentChatTimestamp now);

// The header of a finished block: "Thinking · 12.3s", or "Thinking" below a tenth of a second.
QString finishedLabel(const AgentChatBlock::Thinking& thinking);

}  // namespace AgentThinkingRowValues

}  // namespace qm
