#pragma once

#include <QStringView>
#include <QVariantMap>

#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "UI/Chat/AgentChatBlockViewState.h"

namespace qm {

// What the card of one tool call shows, worked out once per change of the call: its
// header, statistic, status, body and diff. Pure; main thread (it reads the locale).
namespace AgentToolCallCardValues {

struct DiffCounts {
    qsizetype added = 0;
    qsizetype removed = 0;
    friend bool operator==(const DiffCounts&, const DiffCounts&) = default;
};

// Added and removed lines of a unified diff, its file headers left out.
DiffCounts diffCounts(QStringView diff);
// Whether the card has a body to open.
bool canExpand(const AgentToolCall& call);
QVariantMap values(const AgentToolCall& call, const AgentChatBlockViewState& state,
                   const AgentChatBlockContext& context);

}  // namespace AgentToolCallCardValues

}  // namespace qm
