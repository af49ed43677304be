#include "Terminal/Sessions/Reading/TerminalComposerReader.h"

#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftTracker.h"
#include "Terminal/Sessions/Reading/TerminalPromptCycleGate.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalStatusEvidencePolicy.h"

namespace qm {

TerminalComposerReader::TerminalComposerReader(AgentKind agent, const VtScreen& screen,
                                               const TerminalAuthoredDraftTracker& drafts,
                                               const TerminalPromptCycleGate& gate, Child child)
    : m_agent(agent), m_screen(screen), m_drafts(drafts), m_gate(gate), m_child(std::move(child)) {}

bool TerminalComposerReader::isLive() const {
    return m_child.isRunning && m_child.runtimeState != TerminalRuntimeState::exited;
}

TerminalInteractionSnapshot TerminalComposerReader::snapshot() const {
    TerminalInteractionSnapshot snapshot = TerminalInteractionSnapshot::read(m_screen, m_agent);
    if (m_agent != AgentKind::codex || !snapshot.composerSpans.isEmpty()) return snapshot;
    // A multi-row Codex draft the style rules cannot delimit is still provable
    // when the application typed it and recorded what it should look like.
    const auto spans = m_drafts.codexComposerSpans(snapshot.styledRows, snapshot.cursorRow, snapshot.cursorColumn);
    if (spans) {
        snapshot.composerSpans = *spans;
        snapshot.statusEvidenceRows = TerminalStatusEvidencePolicy::renderedRows(snapshot.styledRows, *spans);
    }
    return snapshot;
}

TerminalComposerState TerminalComposerReader::stateOf(const TerminalInteractionSnapshot& snapshot,
                                                      bool promptCycleArmed, bool hasBoundAuthoredDraft) const {
    return TerminalReadinessPolicy::composerState({
        .agent = m_agent,
        .visibleText = snapshot.visibleText,
        .statusEvidenceRows = snapshot.statusEvidenceRows,
        .reportedTitle = m_child.reportedTitle,
        .usesAlternateBuffer = snapshot.usesAlternateBuffer,
        .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
        .identityPreviouslyVerified = m_child.hasReachedReadyPrompt,
        .editorContentState = snapshot.editorEvidence.contentState,
        .promptCycleAwaitingFreshPrompt = promptCycleArmed,
        .hasBoundAuthoredDraftCapability = hasBoundAuthoredDraft,
        .processIsRunning = m_child.isRunning,
    });
}

TerminalComposerState TerminalComposerReader::verifiedState(const TerminalInteractionSnapshot& snapshot,
                                                            const std::optional<QString>& boundAuthoredDraftIdentity,
                                                            bool allowsPromptCycleDraftInsertion) const {
    if (!isLive() || m_agent == AgentKind::shell) return TerminalComposerState::busyOrUnverified;
    const bool bound = boundAuthoredDraftIdentity && !boundAuthoredDraftIdentity->isEmpty();
    bool gateArmed = m_gate.isAwaitingFreshPrompt;
    if (allowsPromptCycleDraftInsertion) {
        if (snapshot.editorEvidence.contentState != TerminalEditorContentState::nonEmpty && !bound)
            return TerminalComposerState::busyOrUnverified;
        gateArmed = false;
    }
    return stateOf(snapshot, gateArmed, bound);
}

TerminalComposerState TerminalComposerReader::verifiedState(bool allowsPromptCycleDraftInsertion) const {
    if (!isLive() || m_agent == AgentKind::shell) return TerminalComposerState::busyOrUnverified;
    const TerminalInteractionSnapshot read = snapshot();
    const auto bound = m_drafts.reconciledIdentity(read.editorEvidence.contentState);
    return verifiedState(read, bound, allowsPromptCycleDraftInsertion);
}

std::optional<QString> TerminalComposerReader::verifiedDraftIdentity(bool allowsPromptCycleDraftInsertion) const {
    const TerminalInteractionSnapshot read = snapshot();
    const auto bound = m_drafts.reconciledIdentity(read.editorEvidence.contentState);
    if (verifiedState(read, bound, allowsPromptCycleDraftInsertion) != TerminalComposerState::draft)
        return std::nullopt;
    if (bound) return bound;
    return m_drafts.screenDraftIdentity(read.cursorRow, read.cursorColumn, read.styledRows, read.composerSpans);
}

std::optional<QString> TerminalComposerReader::submittableAuthoredDraftIdentity() const {
    if (m_agent == AgentKind::shell || !isLive()) return std::nullopt;
    const TerminalInteractionSnapshot read = snapshot();
    const auto identity = m_drafts.reconciledIdentity(read.editorEvidence.contentState);
    if (!identity) return std::nullopt;
    const TerminalComposerState state = TerminalReadinessPolicy::authoredDraftSubmissionState(
        read.visibleText, read.statusEvidenceRows, true, m_child.isRunning);
    return state == TerminalComposerState::draft ? identity : std::nullopt;
}

bool TerminalComposerReader::holdsDraftOutsidePromptCycle() const {
    const TerminalInteractionSnapshot read = snapshot();
    const auto bound = m_drafts.reconciledIdentity(read.editorEvidence.contentState);
    return stateOf(read, false, bound && !bound->isEmpty()) == TerminalComposerState::draft;
}

}  // namespace qm
