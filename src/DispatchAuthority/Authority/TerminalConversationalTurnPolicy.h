#pragma once

#include <optional>

class QString;

// Tells a greeting, a status question or a bare retry from a new instruction,
// so that conversational turns never become terminal deliveries. Pure.
namespace qm::TerminalConversationalTurnPolicy {

enum class Mode { greeting, status, retryOnly };

// None: the words may be a new instruction (or are too long to be small talk).
std::optional<Mode> mode(const QString& utterance);

}  // namespace qm::TerminalConversationalTurnPolicy
