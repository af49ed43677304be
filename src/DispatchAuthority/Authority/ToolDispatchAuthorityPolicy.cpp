#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"

#include <algorithm>

#include <QStringView>

#include "Core/Tools/ToolName.h"

namespace qm::ToolDispatchAuthorityPolicy {

namespace {

bool isOneOf(QStringView value, std::initializer_list<QStringView> choices) {
    return std::ranges::any_of(choices, [&](QStringView choice) { return value == choice; });
}

QString lowered(const std::optional<QString>& value) { return value.value_or(QString()).toLower(); }

// A write into a terminal's composer, or the retry that resends one.
bool isTerminalDelivery(std::optional<ToolName> tool) { return tool && toolRow(*tool).has(ToolTrait::localFinalWait); }

bool isBrowserCardTool(std::optional<ToolName> tool) {
    return tool && toolRow(*tool).has(ToolTrait::browserCardAction);
}

}  // namespace

bool shouldFlushLocalFinalImmediately(bool isFinal, qint64 segment, const QSet<qint64>& providerBoundarySegments) {
    return isFinal && providerBoundarySegments.contains(segment);
}

std::optional<quint64> providerTranscriptIngressOwnerAtTurnComplete(std::optional<quint64> existingOwner,
                                                                    std::optional<quint64> retainedOwner,
                                                                    quint64 currentEpoch) {
    if (existingOwner == currentEpoch || retainedOwner == currentEpoch) return currentEpoch;
    return std::nullopt;
}

bool assistantAudioClosesWitnessedTurn(bool hasNewAssistantAudio, const QString& witnessedIntent) {
    return hasNewAssistantAudio && !witnessedIntent.trimmed().isEmpty();
}

std::optional<QString> finalAuthorityForExecution(std::optional<ToolName> tool, const QString& capturedIntent,
                                                  bool capturedIsFinal, const std::optional<QString>& refreshedIntent) {
    if (isTerminalDelivery(tool)) {
        if (capturedIsFinal && !capturedIntent.trimmed().isEmpty()) return capturedIntent;
        return std::nullopt;
    }
    return refreshedIntent;
}

bool shouldAwaitDirectTerminalPlanBeforeProvider(const QString& toolName, std::optional<quint64> directPlanEpoch,
                                                 quint64 authorityEpoch, bool hasDirectTask) {
    if (!hasDirectTask || directPlanEpoch != authorityEpoch) return false;
    const auto tool = qm::toolName(toolName);
    return isTerminalDelivery(tool) || (tool && toolRow(*tool).has(ToolTrait::terminalStateRead));
}

bool isNonTerminalEffectTool(const QString& toolName) {
    // A call still under the system facade's name counts as well.
    if (toolFacade(toolName) == ToolFacade::system) return true;
    const auto tool = qm::toolName(toolName);
    return tool && toolRow(*tool).has(ToolTrait::nonTerminalEffect);
}

CompletedTerminalReplayPartition completedTerminalReplayPartition(const QList<bool>& completedFlags) {
    CompletedTerminalReplayPartition partition;
    for (qsizetype i = 0; i < completedFlags.size(); ++i)
        (completedFlags[i] ? partition.completedIndices : partition.freshIndices).append(i);
    return partition;
}

LiveCanvasOutcomeNotice liveCanvasOutcomeNotice(const QString& toolName, const std::optional<QString>& status,
                                                std::optional<bool> verified, bool hasError,
                                                const std::optional<QString>& captureScope) {
    using N = LiveCanvasOutcomeNotice;
    const auto tool = qm::toolName(toolName);
    if (!tool) return N::none;
    switch (*tool) {
    case ToolName::captureScreenshot:
    case ToolName::captureAndAttachScreenshot:
    case ToolName::drawAnnotation:
    case ToolName::clearDrawings:
    case ToolName::fitCanvas:
    case ToolName::closeNode: break;
    default: return N::none;
    }
    const QString s = lowered(status);
    if (hasError || s == u"failed" || s == u"denied") return N::failed;
    if (s == u"uncertain" || s == u"pending" || verified == false) return N::uncertain;
    if (s != u"succeeded" || verified != true) return N::none;
    const QString scope = lowered(captureScope);
    switch (*tool) {
    case ToolName::captureScreenshot:
        if (scope == u"canvas") return N::canvasCaptured;
        if (scope == u"screen") return N::screenCaptured;
        return N::uncertain;
    case ToolName::captureAndAttachScreenshot:
        if (scope == u"canvas") return N::canvasCapturedAndAttached;
        if (scope == u"screen") return N::screenCapturedAndAttached;
        return N::uncertain;
    case ToolName::drawAnnotation: return N::annotationAdded;
    case ToolName::clearDrawings: return N::annotationsCleared;
    case ToolName::fitCanvas: return N::canvasFitted;
    default: return N::nodeClosed;
    }
}

LiveTerminalReadOutcomeNotice liveTerminalReadOutcomeNotice(const QString& toolName,
                                                            const std::optional<QString>& status,
                                                            std::optional<bool> verified,
                                                            const std::optional<QString>& taskState, bool hasError) {
    using N = LiveTerminalReadOutcomeNotice;
    if (qm::toolName(toolName) != ToolName::readTerminal) return N::none;
    if (hasError || !status || lowered(status) != u"succeeded" || verified != true) return N::unverified;
    if (!taskState) return N::ready;
    const QString state = taskState->toLower();
    if (state == u"delivered" || state == u"running") return N::working;
    if (state == u"waiting_for_user") return N::needsAttention;
    if (state == u"completed") return N::completed;
    if (state == u"failed") return N::failed;
    if (state == u"none") return N::ready;
    return N::unverified;
}

LiveBrowserOutcomeNotice liveBrowserOutcomeNotice(const QString& toolName, const std::optional<QString>& status,
                                                  std::optional<bool> verified, bool hasError) {
    using N = LiveBrowserOutcomeNotice;
    if (!isBrowserCardTool(qm::toolName(toolName))) return N::none;
    const QString s = lowered(status);
    if (hasError || s == u"failed" || s == u"denied") return N::failed;
    if (s == u"succeeded") {
        if (verified) return *verified ? N::verified : N::uncertain;
    } else if (verified == false) {
        return N::uncertain;
    }
    if (isOneOf(s, {u"pending", u"pending_validation", u"uncertain", u"cancelled", u"needs_user"})) return N::uncertain;
    return N::none;
}

LiveWorkspaceOutcomeNotice liveWorkspaceOutcomeNotice(const QString& toolName, const std::optional<QString>& status,
                                                      std::optional<bool> verified, bool hasError,
                                                      bool hasReopenWarnings) {
    using N = LiveWorkspaceOutcomeNotice;
    const auto tool = qm::toolName(toolName);
    if (!tool) return N::none;
    switch (*tool) {
    case ToolName::createWorkspace:
    case ToolName::switchWorkspace:
    case ToolName::renameWorkspace:
    case ToolName::deleteWorkspace:
    case ToolName::showWorkspaces: break;
    default: return N::none;
    }
    const QString s = lowered(status);
    if (s == u"cancelled") return N::cancelled;
    if (hasError || s == u"failed" || s == u"denied") return N::failed;
    if (s == u"uncertain" || s == u"pending" || verified == false) return N::uncertain;
    if (s != u"succeeded" || verified != true) return N::none;
    switch (*tool) {
    case ToolName::createWorkspace: return N::created;
    case ToolName::switchWorkspace: return hasReopenWarnings ? N::switchedWithWarnings : N::switched;
    case ToolName::renameWorkspace: return N::renamed;
    case ToolName::deleteWorkspace: return N::removed;
    default: return N::galleryOpened;
    }
}

LiveTerminalDeliveryOutcomeNotice liveTerminalDeliveryOutcomeNotice(
    const QString& toolName, const std::optional<QString>& status, std::optional<bool> verified,
    const std::optional<QString>& deliveryState, const std::optional<QString>& runtimeState,
    const std::optional<QString>& failureCode, bool hasError) {
    using N = LiveTerminalDeliveryOutcomeNotice;
    if (!isTerminalDelivery(qm::toolName(toolName))) return N::none;
    const QString s = lowered(status);
    const QString d = lowered(deliveryState);
    const QString r = lowered(runtimeState);
    const bool draftQueue = d == u"queued_draft_until_verified_main_prompt";
    if (s == u"pending" || draftQueue || d == u"queued_until_verified_main_prompt") {
        if (r == u"needs_attention") return draftQueue ? N::draftSetupBlocked : N::setupBlocked;
        return draftQueue ? N::draftQueued : N::queued;
    }
    if (s == u"succeeded" && verified == true && !hasError) {
        if (d == u"immediate_live_agent_input_written_without_return") return N::immediateInputWritten;
        if (d.contains(u"without_submit")) return N::draftInserted;
        return N::submitted;
    }
    if (!hasError && s != u"failed" && s != u"denied")
        return s == u"uncertain" || s == u"cancelled" ? N::uncertain : N::none;
    const QString code = lowered(failureCode);
    if (code.startsWith(u"payload_boundary_") || code == u"terminal_data_plane_unbound") return N::payloadUnclear;
    if (isOneOf(code, {u"terminal_inject_rejected", u"terminal_inject_not_immediately_deliverable",
                       u"terminal_composer_transient"}))
        return N::composerUnavailable;
    if (isOneOf(code, {u"terminal_retry_payload_unavailable", u"terminal_retry_already_consumed",
                       u"terminal_retry_capability_unavailable"}))
        return N::retryUnavailable;
    if (code == u"authorization_denied" || code == u"confirmation_surface_mismatch") return N::authorizationDenied;
    return N::failed;
}

SupersededOutcomeNotice supersededOutcomeNotice(const std::optional<QString>& status, std::optional<bool> verified,
                                                bool partialChangesPossible, bool sideEffectMayHaveStarted,
                                                bool effectCommitReported) {
    using N = SupersededOutcomeNotice;
    if (partialChangesPossible || sideEffectMayHaveStarted || effectCommitReported) return N::mayHaveChanged;
    if (!status) return verified == true ? N::completed : N::none;
    const QString s = status->toLower();
    if (s == u"uncertain" || s == u"pending") return N::mayHaveChanged;
    if (s == u"succeeded") return verified == false ? N::mayHaveChanged : N::completed;
    if (isOneOf(s, {u"cancelled", u"denied", u"failed"})) return N::none;
    return verified == true ? N::completed : N::none;
}

}  // namespace qm::ToolDispatchAuthorityPolicy
