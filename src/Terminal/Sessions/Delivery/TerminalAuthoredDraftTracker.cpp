#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftTracker.h"

#include <limits>

#include <QPointer>
#include <QUuid>

#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalDraftIdentityPolicy.h"

namespace qm {
namespace {

QString freshUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

TerminalAuthoredDraftTracker::TerminalAuthoredDraftTracker(Context context, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_identitySalt(freshUuidText()) {}

bool TerminalAuthoredDraftTracker::isCurrent(const QString& sessionID, AgentKind agent,
                                             std::uint64_t generation) const {
    return sessionID == m_context.sessionID && agent == m_context.agent && generation == m_editorMutationGeneration;
}

bool TerminalAuthoredDraftTracker::drop() {
    const bool held = m_capability.invalidate();
    const bool rendered = m_renderBinding.binding.has_value();
    m_renderBinding.binding.reset();
    return held || rendered;
}

void TerminalAuthoredDraftTracker::reset() {
    const bool dropped = drop();
    m_identitySalt = freshUuidText();
    if (dropped) Q_EMIT changed();
}

void TerminalAuthoredDraftTracker::recordEditorMutation() {
    const bool dropped = drop();
    if (m_editorMutationGeneration == std::numeric_limits<std::uint64_t>::max()) {
        // A wrapped generation could repeat an old identity: a new salt retires them all.
        m_identitySalt = freshUuidText();
        m_editorMutationGeneration = 0;
    } else {
        ++m_editorMutationGeneration;
    }
    if (dropped) Q_EMIT changed();
}

std::optional<QList<TerminalAuthoredDraftRenderSegment>> TerminalAuthoredDraftTracker::preparedRenderSegments(
    bool appendsToDraft, const QString& normalizedPrompt) {
    using namespace TerminalAuthoredDraftRenderPolicy;
    if (m_context.agent != AgentKind::codex) return std::nullopt;
    const auto prompt = segment(m_identitySalt, canonicalData(normalizedPrompt));
    if (!prompt) return std::nullopt;
    if (!appendsToDraft) return QList{*prompt};

    const ComposerCells cells = m_context.composerCells();
    if (const auto existing = segment(m_identitySalt, canonicalData(cells.styledRows, cells.composerSpans))) {
        return QList{*existing, *prompt};
    }
    const auto& render = m_renderBinding.binding;
    if (render && isCurrent(render->sessionID, render->agent, render->editorMutationGeneration)) {
        return render->segments + QList{*prompt};
    }
    return std::nullopt;
}

void TerminalAuthoredDraftTracker::establish(
    const std::optional<QList<TerminalAuthoredDraftRenderSegment>>& renderSegments) {
    if (m_context.agent == AgentKind::shell) return;
    const QString& sessionText = m_context.sessionID;
    const auto opaque = TerminalDraftIdentityPolicy::authoredIdentity(m_identitySalt, freshUuidText(), sessionText,
                                                                      m_context.agent, m_editorMutationGeneration);
    bool claimChanged = false;
    if (opaque) {
        TerminalAuthoredDraftCapabilityState next;
        next.binding = TerminalAuthoredDraftCapabilityState::Binding{
            *opaque, sessionText, m_context.agent, m_editorMutationGeneration, m_context.outputRevision()};
        claimChanged = next != m_capability;
        m_capability = next;
    }

    const auto& binding = m_capability.binding;
    const bool renderable =
        binding && opaque && isCurrent(binding->sessionID, binding->agent, binding->editorMutationGeneration) &&
        binding->opaqueIdentity == *opaque && !sessionText.isEmpty() && renderSegments && !renderSegments->isEmpty();
    const bool hadRender = m_renderBinding.binding.has_value();
    if (renderable) {
        m_renderBinding.binding = TerminalAuthoredDraftRenderBindingState::Binding{
            sessionText, m_context.agent, m_editorMutationGeneration, *renderSegments};
    } else {
        m_renderBinding.binding.reset();
    }
    if (claimChanged || renderable || hadRender) Q_EMIT changed();
}

std::optional<QString> TerminalAuthoredDraftTracker::reconciledIdentity(
    TerminalEditorContentState editorContentState) const {
    auto& capability = m_capability;
    const bool heldBefore = capability.hasCapability();
    if (!capability.binding) return std::nullopt;
    const auto& binding = *capability.binding;
    if (!isCurrent(binding.sessionID, binding.agent, binding.editorMutationGeneration)) return std::nullopt;

    const Nanoseconds now = m_context.clock->uptime();
    const std::uint64_t revision = m_context.outputRevision();
    std::optional<QString> result = binding.opaqueIdentity;
    if (editorContentState != TerminalEditorContentState::empty || revision <= binding.outputRevisionAtWrite) {
        capability.clearContradiction();
    } else if (capability.contradictoryEmptyRevision != revision || !capability.contradictoryEmptyObservedAt) {
        // The agent may still be redrawing: start measuring how long the empty reading holds.
        capability.contradictoryEmptyRevision = revision;
        capability.contradictoryEmptyObservedAt = now;
    } else if (now - *capability.contradictoryEmptyObservedAt >= contradictionWindow) {
        capability.invalidate();
        result.reset();
    }

    if (heldBefore && !capability.hasCapability()) {
        m_renderBinding.binding.reset();
        // Queued on this object, so a tracker destroyed meanwhile announces nothing.
        auto* self = const_cast<TerminalAuthoredDraftTracker*>(this);
        QMetaObject::invokeMethod(
            self, [self] { Q_EMIT self->changed(); }, Qt::QueuedConnection);
    }
    return result;
}

void TerminalAuthoredDraftTracker::reconcileAfterOutput() {
    if (!m_capability.binding) return;
    const std::uint64_t revision = m_context.outputRevision();
    reconciledIdentity(m_context.editorContentState());
    // Output that stops while the composer reads empty must still be judged
    // once the window has passed; a later chunk's own recheck takes over.
    const QPointer<TerminalAuthoredDraftTracker> self(this);
    m_context.clock->schedule(recheckDelay, [self, revision] {
        if (!self || !self->m_context.isRunning() || self->m_context.outputRevision() != revision ||
            !self->m_capability.hasCapability()) {
            return;
        }
        self->reconciledIdentity(self->m_context.editorContentState());
    });
}

std::optional<QList<TerminalComposerCellSpan>> TerminalAuthoredDraftTracker::codexComposerSpans(
    const QList<TerminalStyledRow>& rows, int cursorRow, int cursorColumn) const {
    if (m_context.agent != AgentKind::codex) return std::nullopt;
    const auto& capability = m_capability.binding;
    const auto& render = m_renderBinding.binding;
    if (!capability || !render ||
        !isCurrent(capability->sessionID, capability->agent, capability->editorMutationGeneration) ||
        !isCurrent(render->sessionID, render->agent, render->editorMutationGeneration)) {
        return std::nullopt;
    }
    return TerminalAuthoredDraftRenderPolicy::explicitCodexComposerSpans(m_identitySalt, rows, cursorRow, cursorColumn,
                                                                         render->segments);
}

std::optional<QString> TerminalAuthoredDraftTracker::screenDraftIdentity(
    int cursorRow, int cursorColumn, const QList<TerminalStyledRow>& rows,
    const QList<TerminalComposerCellSpan>& composerSpans) const {
    return TerminalDraftIdentityPolicy::identity(m_identitySalt, m_context.sessionID, m_context.agent,
                                                 m_editorMutationGeneration, cursorRow, cursorColumn, rows,
                                                 composerSpans);
}

}  // namespace qm
