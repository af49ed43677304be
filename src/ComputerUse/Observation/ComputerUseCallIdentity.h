#pragma once

#include <optional>

#include <QString>

namespace qm {

// Which final plan of the voice turn carries a call, as the gate's envelope tests tell.
enum class ComputerUseFinalPlan {
    none,
    geminiSemantic,
    computerUse,
    cognitionAppDelivery,
    cognitionScreenControl,
};

// What a driver query reads of the tool call it answers for: its conversation, session
// generation and turn, its call id, how final and trustworthy its authority is, which
// final plan carries it, and the user's own words. A call without a context has all
// of these empty.
struct ComputerUseCallIdentity {
    QString conversationID;
    std::optional<qint64> sessionGeneration;
    std::optional<quint64> userIntentEpoch;
    QString callID;
    QString userIntent;
    bool authorityIsFinal = false;
    bool containsUntrustedContent = false;
    ComputerUseFinalPlan finalPlan = ComputerUseFinalPlan::none;
};

// A continuation is judged by the same call facts.
using ComputerUseContinuationAuthority = ComputerUseCallIdentity;

}  // namespace qm
