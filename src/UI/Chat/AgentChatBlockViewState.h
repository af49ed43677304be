#pragma once

#include <optional>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"
#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

// What one block's view keeps while it keeps its place in the transcript: open or closed
// and how much of its long texts is laid out. The transcript holds it, so a row that
// streams or leaves the screen keeps it; it only ever grows by show-more and search.
struct AgentChatBlockViewState {
    bool expanded = false;
    // The text's window: a reply, a thinking text or a tool call's output.
    qsizetype characters = AgentChatRenderingPolicy::characterWindowStep;
    // A tool call's diff: all lines or the first ones, and its own window.
    bool diffExpanded = false;
    qsizetype diffCharacters = AgentChatRenderingPolicy::characterWindowStep;

    friend bool operator==(const AgentChatBlockViewState&, const AgentChatBlockViewState&) = default;
};

// What a block's view is drawn from besides the block and its state.
struct AgentChatBlockContext {
    // The block is the last one of a reply that still streams.
    bool streaming = false;
    // The selected search match when it lies in this block.
    std::optional<AgentChatSearchMatch> match;
    // The time live clocks read: the transcript's last tick.
    AgentChatTimestamp now{};
};

}  // namespace qm
