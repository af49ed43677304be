#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Orchestrator/Gate/GateBindings.h"
#include "Terminal/Sessions/TerminalSessionReferencePolicy.h"

class QJsonObject;

namespace qm {
struct ToolExecutionContext;
}

// When the focused or sole terminal may stand as a call's target without being named (only
// when nothing the user said names another terminal), whether a bound terminal is the
// outermost one spoken, and whether a superseding request keeps its stored terminal. Pure:
// no state, no logging; the binders return a copy of the arguments. Any thread.
namespace qm::IntentAuthority {

// How a request that supersedes a failed delivery picks its terminal.
enum class TerminalReplanSupersessionTargetBinding : std::uint8_t { storedTarget, spokenReference };

// The selected candidate is the first terminal spoken in a target slot, or no candidate is
// spoken in one. A tie counts as outermost. `evidenceIntent` defaults to `userIntent`.
bool terminalPromptSelectionIsOutermost(const QUuid& selectedID, const QString& userIntent,
                                        const std::optional<QString>& evidenceIntent,
                                        const QList<TerminalSessionReferenceCandidate>& candidates);

// The words put a terminal other than the selected one in a target slot: another card's
// title or agent, a code name, or another agent kind's alias. Also true when the selected
// id is not among the candidates.
bool terminalIntentNamesConflictingTarget(const QUuid& selectedID, const QString& userIntent,
                                          const QList<TerminalSessionReferenceCandidate>& candidates);

// Marks the terminal implicitly focused when a final turn bound the focused terminal and
// the words name no conflicting one; otherwise leaves it as it is.
void bindImplicitFocus(BoundTerminal& terminal, const ToolExecutionContext& context,
                       const QList<TerminalSessionReferenceCandidate>& candidates);
// The keyed form: the arguments marked "_resolved_terminal_implicit_focus", or unchanged.
QJsonObject terminalArgumentsByBindingImplicitFocus(const QJsonObject& args, const ToolExecutionContext& context,
                                                    const QList<TerminalSessionReferenceCandidate>& candidates);

// The name stands where the terminal to read stands, not as a topic (what did codex say,
// not search for codex docs).
bool terminalReferenceOccupiesReadTargetSlot(const QString& reference, const QString& userIntent, bool allowsOneEdit);

// Code-name titles spoken in the text ("Nova", "Nova 2"), in order, repeats kept; a code
// name one edit off counts.
QStringList generatedTerminalTitlesMentioned(const QString& text);

// As for delivery, and also: another card's title or identifier merely mentioned, or another
// agent (the shell included) or code name in a read slot.
bool terminalReadIntentNamesConflictingTarget(const QUuid& selectedID, const QString& userIntent,
                                              const QList<TerminalSessionReferenceCandidate>& candidates);

// Marks the terminal implicitly read when a final trusted plan reads the focused or sole
// terminal and the words name no conflicting one; otherwise leaves it as it is.
void bindImplicitRead(BoundTerminal& terminal, const ToolExecutionContext& context,
                      const QList<TerminalSessionReferenceCandidate>& candidates);
// The keyed form: the arguments marked "_resolved_terminal_implicit_read", or unchanged.
QJsonObject terminalArgumentsByBindingImplicitRead(const QJsonObject& args, const ToolExecutionContext& context,
                                                   const QList<TerminalSessionReferenceCandidate>& candidates);

// Decided by the proposed reference alone: deictic keeps the stored target, blank gives
// none, anything else must be bound afresh. `userIntent` is not read.
std::optional<TerminalReplanSupersessionTargetBinding> terminalReplanSupersessionTargetDecision(
    const QString& proposedReference, const QString& userIntent);

}  // namespace qm::IntentAuthority
