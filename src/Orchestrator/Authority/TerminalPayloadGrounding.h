#pragma once

#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/GateBindings.h"

class QJsonObject;

namespace qm {
struct ToolExecutionContext;
}

// Whether the text a call would put in front of a coding agent comes from the user's own
// words, and whether those words bind the agent's terminal. Every unreadable argument
// counts as not grounded (false or none). Pure; any thread.
namespace qm::IntentAuthority {

// The characters a shell gives meaning to (and the line breaks and tab): each is a token
// of its own in the character-level check. Single user-perceived characters.
const QSet<QString>& terminalControlCharacters();

// Folded, lower-cased, negations collapsed to "not", contractions expanded; one string.
QString terminalCanonicalText(const QString& text);
// The runs of letters and numbers and the control characters of the canonical text, in order.
QStringList terminalScalarAndControlTokens(const QString& text);
// The payload's tokens are an ordered subsequence of the utterance's; false for a payload
// without tokens.
bool terminalPayloadContainsOnlyUserAuthoredScalars(const QString& payload, const QString& intent);

// The proposal in delivery form when an earlier utterance (never the current one, nor one
// that repeats it) is or holds it as a word slice.
std::optional<QString> conversationReferencedPayload(const std::optional<QString>& proposed,
                                                     const QString& currentIntent,
                                                     const QStringList& recentUserIntents);

struct GroundedCognitionTerminalPayload {
    QString payload;
    bool fromPriorTurn = false;

    bool operator==(const GroundedCognitionTerminalPayload&) const = default;
};

// A payload the cognition service proposed, in delivery form, when it is a word slice of
// the current utterance or of an earlier one.
std::optional<GroundedCognitionTerminalPayload> groundedCognitionTerminalPayload(const QString& proposed,
                                                                                 const QString& currentIntent,
                                                                                 const QStringList& recentUserIntents);

// The utterance itself, untouched, when it may be the payload of a final prompt to a bound
// agent terminal that it addresses. `containsUntrustedContent` is not read.
std::optional<QString> transcriptAuthoritativeTerminalPayload(ToolName tool, const QJsonObject& args,
                                                              const QString& userIntent, bool authorityIsFinal,
                                                              bool containsUntrustedContent,
                                                              bool semanticAuthorityEstablished);
// The same, with the call's terminal read from its bindings.
std::optional<QString> transcriptAuthoritativeTerminalPayload(ToolName tool, const QJsonObject& args,
                                                              const GateBindings& bound, const QString& userIntent,
                                                              bool authorityIsFinal, bool containsUntrustedContent,
                                                              bool semanticAuthorityEstablished);
// None for a name that is no tool.
std::optional<QString> transcriptAuthoritativeTerminalPayload(const QString& tool, const QJsonObject& args,
                                                              const QString& userIntent, bool authorityIsFinal,
                                                              bool containsUntrustedContent,
                                                              bool semanticAuthorityEstablished);

// Whether the "text" of a prompt delivery is grounded in `intent` (or, where the call says
// so, in an earlier utterance) and keeps every spoken constraint.
bool terminalDeliveryPayloadIsGrounded(const QJsonObject& args, const QString& intent,
                                       const QStringList& recentUserIntents);
bool terminalDeliveryPayloadIsGrounded(const QJsonObject& args, const GateBindings& bound, const QString& intent,
                                       const QStringList& recentUserIntents);

// Whether a re-planned, superseding, conversation-referenced or authoritative payload is
// exactly the one the user's words settled.
bool terminalHasTranscriptAuthoritativePayload(ToolName tool, const QJsonObject& args,
                                               const ToolExecutionContext& context);
bool terminalHasTranscriptAuthoritativePayload(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                               const ToolExecutionContext& context);
// A name that is no tool has no payload the words settled for it alone.
bool terminalHasTranscriptAuthoritativePayload(const QString& tool, const QJsonObject& args,
                                               const ToolExecutionContext& context);

// The gate's last check of a final prompt delivery: its text is the utterance in delivery
// form or an instruction cut from it for this terminal. True for every other call.
bool finalTerminalDeliveryDataPlaneIsBound(ToolName tool, const QJsonObject& args, const ToolExecutionContext& context);
bool finalTerminalDeliveryDataPlaneIsBound(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                           const ToolExecutionContext& context);
// True for a name that is no tool.
bool finalTerminalDeliveryDataPlaneIsBound(const QString& tool, const QJsonObject& args,
                                           const ToolExecutionContext& context);

// Whether the user's words bind the terminal of a prompt delivery.
bool terminalPromptTargetIsBound(const QJsonObject& args, const QString& intent);
bool terminalPromptTargetIsBound(const QJsonObject& args, const GateBindings& bound, const QString& intent);
// The same, or a deictic reference ("this agent") continues work on the focused or sole
// terminal without standing in a target slot.
bool terminalDraftContinuationTargetIsBound(const QJsonObject& args, const QString& intent);
bool terminalDraftContinuationTargetIsBound(const QJsonObject& args, const GateBindings& bound, const QString& intent);

}  // namespace qm::IntentAuthority
