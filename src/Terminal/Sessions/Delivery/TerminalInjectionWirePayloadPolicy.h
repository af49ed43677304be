#pragma once

#include <QString>

namespace qm {

// The exact text one delivery writes to an agent's terminal.
struct TerminalInjectionWirePayload {
    QString bytes;
    // The prompt part is not empty (an empty one only submits or does nothing).
    bool hasPromptText = false;

    friend bool operator==(const TerminalInjectionWirePayload&, const TerminalInjectionWirePayload&) = default;
};

namespace TerminalInjectionWirePayloadPolicy {

// Text appended to a draft starts with one space; non-empty text goes inside
// bracketed-paste markers when the program enabled them; a submit is one
// carriage return, never a line feed.
TerminalInjectionWirePayload payload(const QString& normalizedPrompt, bool appendingToDraft, bool submit,
                                     bool acceptsBracketedPaste);

}  // namespace TerminalInjectionWirePayloadPolicy
}  // namespace qm
