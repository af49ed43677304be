#include "DispatchAuthority/Authority/LiveOutcomeNotice.h"

namespace qm {

using namespace ToolDispatchAuthorityPolicy;

QString name(LiveCanvasOutcomeNotice notice) {
    using N = LiveCanvasOutcomeNotice;
    switch (notice) {
    case N::canvasCaptured: return QStringLiteral("canvasCaptured");
    case N::screenCaptured: return QStringLiteral("screenCaptured");
    case N::canvasCapturedAndAttached: return QStringLiteral("canvasCapturedAndAttached");
    case N::screenCapturedAndAttached: return QStringLiteral("screenCapturedAndAttached");
    case N::annotationAdded: return QStringLiteral("annotationAdded");
    case N::annotationsCleared: return QStringLiteral("annotationsCleared");
    case N::canvasFitted: return QStringLiteral("canvasFitted");
    case N::nodeClosed: return QStringLiteral("nodeClosed");
    case N::failed: return QStringLiteral("failed");
    case N::uncertain: return QStringLiteral("uncertain");
    case N::none: return QStringLiteral("none");
    }
    return {};
}

QString name(LiveTerminalReadOutcomeNotice notice) {
    using N = LiveTerminalReadOutcomeNotice;
    switch (notice) {
    case N::working: return QStringLiteral("working");
    case N::needsAttention: return QStringLiteral("needsAttention");
    case N::completed: return QStringLiteral("completed");
    case N::failed: return QStringLiteral("failed");
    case N::ready: return QStringLiteral("ready");
    case N::unverified: return QStringLiteral("unverified");
    case N::none: return QStringLiteral("none");
    }
    return {};
}

QString name(LiveTerminalLaunchOutcomeNotice notice) {
    using N = LiveTerminalLaunchOutcomeNotice;
    switch (notice) {
    case N::created: return QStringLiteral("created");
    case N::suiteReady: return QStringLiteral("suiteReady");
    case N::alreadyOpen: return QStringLiteral("alreadyOpen");
    case N::needsInstall: return QStringLiteral("needsInstall");
    case N::partial: return QStringLiteral("partial");
    case N::cancelled: return QStringLiteral("cancelled");
    case N::failed: return QStringLiteral("failed");
    case N::uncertain: return QStringLiteral("uncertain");
    case N::none: return QStringLiteral("none");
    }
    return {};
}

QString name(LiveBrowserOutcomeNotice notice) {
    using N = LiveBrowserOutcomeNotice;
    switch (notice) {
    case N::none: return QStringLiteral("none");
    case N::verified: return QStringLiteral("verified");
    case N::failed: return QStringLiteral("failed");
    case N::uncertain: return QStringLiteral("uncertain");
    }
    return {};
}

QString name(LiveWorkspaceOutcomeNotice notice) {
    using N = LiveWorkspaceOutcomeNotice;
    switch (notice) {
    case N::none: return QStringLiteral("none");
    case N::created: return QStringLiteral("created");
    case N::switched: return QStringLiteral("switched");
    case N::switchedWithWarnings: return QStringLiteral("switchedWithWarnings");
    case N::renamed: return QStringLiteral("renamed");
    case N::removed: return QStringLiteral("removed");
    case N::galleryOpened: return QStringLiteral("galleryOpened");
    case N::cancelled: return QStringLiteral("cancelled");
    case N::failed: return QStringLiteral("failed");
    case N::uncertain: return QStringLiteral("uncertain");
    }
    return {};
}

QString name(LiveTerminalDeliveryOutcomeNotice notice) {
    using N = LiveTerminalDeliveryOutcomeNotice;
    switch (notice) {
    case N::none: return QStringLiteral("none");
    case N::submitted: return QStringLiteral("submitted");
    case N::draftInserted: return QStringLiteral("draftInserted");
    case N::immediateInputWritten: return QStringLiteral("immediateInputWritten");
    case N::queued: return QStringLiteral("queued");
    case N::draftQueued: return QStringLiteral("draftQueued");
    case N::setupBlocked: return QStringLiteral("setupBlocked");
    case N::draftSetupBlocked: return QStringLiteral("draftSetupBlocked");
    case N::payloadUnclear: return QStringLiteral("payloadUnclear");
    case N::composerUnavailable: return QStringLiteral("composerUnavailable");
    case N::retryUnavailable: return QStringLiteral("retryUnavailable");
    case N::authorizationDenied: return QStringLiteral("authorizationDenied");
    case N::failed: return QStringLiteral("failed");
    case N::uncertain: return QStringLiteral("uncertain");
    }
    return {};
}

QString name(SupersededOutcomeNotice notice) {
    using N = SupersededOutcomeNotice;
    switch (notice) {
    case N::none: return QStringLiteral("none");
    case N::completed: return QStringLiteral("completed");
    case N::mayHaveChanged: return QStringLiteral("mayHaveChanged");
    }
    return {};
}

}  // namespace qm
