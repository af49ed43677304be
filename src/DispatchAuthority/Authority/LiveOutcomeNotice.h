#pragma once

#include <QString>

// The local receipts an outcome may deserve, one enumeration per family of
// effects. The outcome reports render each case; `none` means they stay silent.
// Case order is value order (and, for superseded results, severity).
namespace qm {

enum class LiveCanvasOutcomeNotice {
    canvasCaptured,
    screenCaptured,
    canvasCapturedAndAttached,
    screenCapturedAndAttached,
    annotationAdded,
    annotationsCleared,
    canvasFitted,
    nodeClosed,
    failed,
    uncertain,
    none,
};

enum class LiveTerminalReadOutcomeNotice { working, needsAttention, completed, failed, ready, unverified, none };

enum class LiveTerminalLaunchOutcomeNotice {
    created,
    suiteReady,
    alreadyOpen,
    needsInstall,
    partial,
    cancelled,
    failed,
    uncertain,
    none,
};

namespace ToolDispatchAuthorityPolicy {

enum class LiveBrowserOutcomeNotice { none, verified, failed, uncertain };

enum class LiveWorkspaceOutcomeNotice {
    none,
    created,
    switched,
    switchedWithWarnings,
    renamed,
    removed,
    galleryOpened,
    cancelled,
    failed,
    uncertain,
};

enum class LiveTerminalDeliveryOutcomeNotice {
    none,
    submitted,
    draftInserted,
    immediateInputWritten,
    queued,
    draftQueued,
    setupBlocked,
    draftSetupBlocked,
    payloadUnclear,
    composerUnavailable,
    retryUnavailable,
    authorizationDenied,
    failed,
    uncertain,
};

// Combined across results by taking the largest case.
enum class SupersededOutcomeNotice { none, completed, mayHaveChanged };

}  // namespace ToolDispatchAuthorityPolicy

// The case's name as written above, for logs and de-duplication keys.
QString name(LiveCanvasOutcomeNotice notice);
QString name(LiveTerminalReadOutcomeNotice notice);
QString name(LiveTerminalLaunchOutcomeNotice notice);
QString name(ToolDispatchAuthorityPolicy::LiveBrowserOutcomeNotice notice);
QString name(ToolDispatchAuthorityPolicy::LiveWorkspaceOutcomeNotice notice);
QString name(ToolDispatchAuthorityPolicy::LiveTerminalDeliveryOutcomeNotice notice);
QString name(ToolDispatchAuthorityPolicy::SupersededOutcomeNotice notice);

}  // namespace qm
