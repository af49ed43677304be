#pragma once

#include <QString>

#include "Core/Tools/ToolName.h"

class QJsonObject;

namespace qm {
struct GateBindings;
struct ToolExecutionContext;
}  // namespace qm

// The stricter tests a delivery to a coding agent passes while text the user did not speak
// is in play: the target bound by the words or by focus, a hand-off's both ends spoken, and
// every payload carried by the user's own words. The caller decides that untrusted content
// is present; nothing here reads that flag. Pure: no state, no logging. Any thread.
namespace qm::IntentAuthority {

// At least 60% of the payload's words (repeats counted) are words of the utterance, and the
// payload is not more than 24 characters longer. A blank payload is not grounded; one with
// no words is.
bool payloadExtractionIsGrounded(const QString& payload, const QString& utterance);

// The utterance only asks to retry: a transport retry, a retry phrase ("go ahead"), or at
// most four words one of which is a retry word ("okay").
bool retryIsSpokenUnderTaint(const QString& utterance);

// Every answer value of "answers" (or the dismissal of "cancel_question") is carried by the
// utterance, directly or through its option label.
bool questionAnswerIsUserGroundedUnderTaint(const QJsonObject& args, const QString& userIntent);
bool questionAnswerIsUserGroundedUnderTaint(const QJsonObject& args, const GateBindings& bound,
                                            const QString& userIntent);

// The whole test for the six terminal delivery tools; false for every other tool.
bool liveAgentDeliveryIsUserGroundedUnderTaint(ToolName tool, const QJsonObject& args,
                                               const ToolExecutionContext& context);
bool liveAgentDeliveryIsUserGroundedUnderTaint(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                               const ToolExecutionContext& context);
bool liveAgentDeliveryIsUserGroundedUnderTaint(const QString& name, const QJsonObject& args,
                                               const ToolExecutionContext& context);

}  // namespace qm::IntentAuthority
