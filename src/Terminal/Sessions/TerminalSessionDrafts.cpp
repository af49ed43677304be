// Draft identities and the application's claim to a draft it typed itself.
#include <limits>

#include <QPointer>

#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalDraftIdentityPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {
namespace {

QString freshUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

bool TerminalSession::dropAuthoredDraft() {
    const bool held = m_authoredDraftCapability.invalidate();
    const bool rendered = m_authoredDraftRenderBinding.binding.has_value();
    m_authoredDraftRenderBinding.binding.reset();
    return held || rendered;
}

void TerminalSession::draftReset() {
    const bool dropped = dropAuthoredDraft();
    m_draftIdentitySalt = freshUuidText();
    if (dropped) Q_EMIT authoredDraftChanged();
}

void TerminalSession::recordEditorMutation() {
    const bool dropped = dropAuthoredDraft();
    if (m_editorMutationGeneration == std::numeric_limits<std::uint64_t>::max()) {
        // A wrapped generation could repeat an old identity: a new salt retires them all.
        m_draftIdentitySalt = freshUuidText();
        m_editorMutationGeneration = 0;
    } else {
        ++m_editorMutationGeneration;
    }
    if (dropped) Q_EMIT authoredDraftChanged();
}

bool TerminalSession::deliveryIdle() const {
    return m_queuedInjections.isEmpty() && !m_activeInjection && !m_injectionDeliveryInFlight;
}

std::optional<QString> TerminalSession::currentVerifiedDraftIdentity(bool allowsPromptCycleDraftInsertion) {
    const InteractionSnapshot snapshot = interactionSnapshot();
    const auto bound = reconciledAuthoredDraftIdentity(snapshot.editorEvidence.contentState, m_services.clock->uptime());
    if (verifiedComposerState(snapshot, bound, allowsPromptCycleDraftInsertion) != TerminalComposerState::draft)
        return std::nullopt;
    if (bound) return bound;
    return TerminalDraftIdentityPolicy::identity(m_draftIdentitySalt, sessionIDText(), agent,
                                                 m_editorMutationGeneration, snapshot.cursorRow,
                                                 snapshot.cursorColumn, snapshot.styledRows, snapshot.composerSpans);
}

std::optional<QString> TerminalSession::verifiedDraftIdentity() {
    if (!deliveryIdle()) return std::nullopt;
    return currentVerifiedDraftIdentity(false);
}

std::optional<QString> TerminalSession::verifiedAuthoredDraftIdentityForImmediateSubmission() {
    if (!deliveryIdle()) return std::nullopt;
    return submittableAuthoredDraftIdentity();
}

std::optional<QString> TerminalSession::submittableAuthoredDraftIdentity() {
    if (agent == AgentKind::shell || !m_isRunning || m_runtimeState == TerminalRuntimeState::exited)
        return std::nullopt;
    const InteractionSnapshot snapshot = interactionSnapshot();
    const auto identity =
        reconciledAuthoredDraftIdentity(snapshot.editorEvidence.contentState, m_services.clock->uptime());
    if (!identity) return std::nullopt;
    const TerminalComposerState state = TerminalReadinessPolicy::authoredDraftSubmissionState(
        snapshot.visibleText, snapshot.statusEvidenceRows, true, m_isRunning);
    return state == TerminalComposerState::draft ? identity : std::nullopt;
}

void TerminalSession::establishAuthoredDraftCapability(
    const std::optional<QList<TerminalAuthoredDraftRenderSegment>>& renderSegments) {
    if (agent == AgentKind::shell) return;
    const QString sessionText = sessionIDText();
    const auto opaque = TerminalDraftIdentityPolicy::authoredIdentity(m_draftIdentitySalt, freshUuidText(), sessionText,
                                                                      agent, m_editorMutationGeneration);
    bool changed = false;
    if (opaque) {
        TerminalAuthoredDraftCapabilityState next;
        next.binding = TerminalAuthoredDraftCapabilityState::Binding{*opaque, sessionText, agent,
                                                                     m_editorMutationGeneration,
                                                                     m_terminalOutputRevision};
        changed = next != m_authoredDraftCapability;
        m_authoredDraftCapability = next;
    }

    const auto& binding = m_authoredDraftCapability.binding;
    const bool renderable = binding && opaque && binding->sessionID == sessionText && binding->agent == agent &&
                            binding->editorMutationGeneration == m_editorMutationGeneration &&
                            binding->opaqueIdentity == *opaque && !sessionText.isEmpty() &&
                            renderSegments && !renderSegments->isEmpty();
    const bool hadRender = m_authoredDraftRenderBinding.binding.has_value();
    if (renderable) {
        m_authoredDraftRenderBinding.binding = TerminalAuthoredDraftRenderBindingState::Binding{
            sessionText, agent, m_editorMutationGeneration, *renderSegments};
    } else {
        m_authoredDraftRenderBinding.binding.reset();
    }
    if (changed || renderable || hadRender) Q_EMIT authoredDraftChanged();
}

std::optional<QList<TerminalAuthoredDraftRenderSegment>> TerminalSession::preparedAuthoredDraftRenderSegments(
    InjectionComposerRequirement requirement, const QString& normalizedPrompt) {
    using namespace TerminalAuthoredDraftRenderPolicy;
    if (agent != AgentKind::codex) return std::nullopt;
    const auto prompt = segment(m_draftIdentitySalt, canonicalData(normalizedPrompt));
    if (!prompt) return std::nullopt;
    if (requirement != InjectionComposerRequirement::draft) return QList{*prompt};

    const InteractionSnapshot snapshot = interactionSnapshot();
    if (const auto existing =
            segment(m_draftIdentitySalt, canonicalData(snapshot.styledRows, snapshot.composerSpans))) {
        return QList{*existing, *prompt};
    }
    const auto& render = m_authoredDraftRenderBinding.binding;
    if (render && render->sessionID == sessionIDText() && render->agent == AgentKind::codex &&
        render->editorMutationGeneration == m_editorMutationGeneration) {
        return render->segments + QList{*prompt};
    }
    return std::nullopt;
}

std::optional<QString> TerminalSession::reconciledAuthoredDraftIdentity(TerminalEditorContentState editorContentState,
                                                                        Nanoseconds now) const {
    auto& capability = m_authoredDraftCapability;
    const bool heldBefore = capability.hasCapability();
    if (!capability.binding) return std::nullopt;
    const auto& binding = *capability.binding;
    if (binding.sessionID != sessionIDText() || binding.agent != agent ||
        binding.editorMutationGeneration != m_editorMutationGeneration) {
        return std::nullopt;
    }

    std::optional<QString> result = binding.opaqueIdentity;
    if (editorContentState != TerminalEditorContentState::empty ||
        m_terminalOutputRevision <= binding.outputRevisionAtWrite) {
        capability.clearContradiction();
    } else if (capability.contradictoryEmptyRevision != m_terminalOutputRevision ||
               !capability.contradictoryEmptyObservedAt) {
        // The agent may still be redrawing: start measuring how long the empty reading holds.
        capability.contradictoryEmptyRevision = m_terminalOutputRevision;
        capability.contradictoryEmptyObservedAt = now;
    } else if (now - *capability.contradictoryEmptyObservedAt >= authoredDraftContradictionWindow) {
        capability.invalidate();
        result.reset();
    }

    if (heldBefore && !capability.hasCapability()) {
        m_authoredDraftRenderBinding.binding.reset();
        announceAuthoredDraftChangeLater();
    }
    return result;
}

void TerminalSession::announceAuthoredDraftChangeLater() const {
    // Queued on this object, so a session destroyed meanwhile announces nothing.
    auto* self = const_cast<TerminalSession*>(this);
    QMetaObject::invokeMethod(self, [self] { Q_EMIT self->authoredDraftChanged(); }, Qt::QueuedConnection);
}

void TerminalSession::reconcileAuthoredDraftAfterOutput() {
    if (!m_authoredDraftCapability.binding) return;
    const std::uint64_t revision = m_terminalOutputRevision;
    reconciledAuthoredDraftIdentity(interactionSnapshot().editorEvidence.contentState, m_services.clock->uptime());
    // Output that stops while the composer reads empty must still be judged
    // once the window has passed; a later chunk's own recheck takes over.
    const QPointer<TerminalSession> self(this);
    m_services.clock->schedule(authoredDraftRecheckDelay, [self, revision] {
        if (!self || !self->m_isRunning || self->m_terminalOutputRevision != revision ||
            !self->m_authoredDraftCapability.hasCapability()) {
            return;
        }
        self->reconciledAuthoredDraftIdentity(self->interactionSnapshot().editorEvidence.contentState,
                                              self->m_services.clock->uptime());
    });
}

}  // namespace qm
