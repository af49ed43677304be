#pragma once

#include <optional>

#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/Reading/TerminalInteractionSnapshot.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"

namespace qm {

class TerminalAuthoredDraftTracker;
struct TerminalPromptCycleGate;
class VtScreen;

// What a session's composer verifiably holds, read from its screen, the
// application's claim to a draft and the prompt-cycle gate. A view over the
// session's parts, made for each question and not kept; main thread only.
class TerminalComposerReader {
public:
    // What the reader needs of the session's child.
    struct Child {
        bool isRunning = false;
        TerminalRuntimeState runtimeState = TerminalRuntimeState::launching;
        // The agent showed its ready prompt since it started.
        bool hasReachedReadyPrompt = false;
        QString reportedTitle;
    };

    TerminalComposerReader(AgentKind agent, const VtScreen& screen, const TerminalAuthoredDraftTracker& drafts,
                           const TerminalPromptCycleGate& gate, Child child);

    // The screen as composer decisions read it; a multi-row Codex draft the style
    // rules cannot delimit is placed by the claim to it.
    TerminalInteractionSnapshot snapshot() const;
    // Busy or unverified for the shell and for a child that is gone. With
    // `allowsPromptCycleDraftInsertion`, a visible or claimed draft counts while
    // the gate waits for a fresh prompt.
    TerminalComposerState verifiedState(bool allowsPromptCycleDraftInsertion) const;
    // The identity of the verified draft on screen: the claimed one when the
    // application typed it, else one made from the screen.
    std::optional<QString> verifiedDraftIdentity(bool allowsPromptCycleDraftInsertion) const;
    // The claimed identity while the screen allows submitting that draft.
    std::optional<QString> submittableAuthoredDraftIdentity() const;
    // A draft sits in the composer, judged as if no prompt cycle were awaited.
    bool holdsDraftOutsidePromptCycle() const;

private:
    TerminalComposerState stateOf(const TerminalInteractionSnapshot& snapshot, bool promptCycleArmed,
                                  bool hasBoundAuthoredDraft) const;
    TerminalComposerState verifiedState(const TerminalInteractionSnapshot& snapshot,
                                        const std::optional<QString>& boundAuthoredDraftIdentity,
                                        bool allowsPromptCycleDraftInsertion) const;
    bool isLive() const;

    const AgentKind m_agent;
    const VtScreen& m_screen;
    const TerminalAuthoredDraftTracker& m_drafts;
    const TerminalPromptCycleGate& m_gate;
    const Child m_child;
};

}  // namespace qm
