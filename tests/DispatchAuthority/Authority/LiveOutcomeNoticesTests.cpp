#include <gtest/gtest.h>

#include <optional>

#include "DispatchAuthority/Authority/LiveTerminalLaunchOutcomePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"

using namespace qm;
using namespace qm::ToolDispatchAuthorityPolicy;

namespace {

using OptS = std::optional<QString>;
using OptB = std::optional<bool>;
constexpr auto no = std::nullopt;

OptS s(const char* text) { return QString::fromLatin1(text); }

}  // namespace

TEST(LiveOutcomeNotices, Canvas) {
    using N = LiveCanvasOutcomeNotice;
    struct Row {
        const char* tool;
        OptS status;
        OptB verified;
        bool hasError;
        OptS scope;
        N expected;
    };
    const Row rows[] = {
        {"fit_canvas", s("Succeeded"), true, false, no, N::canvasFitted},
        {"fit_canvas", s("succeeded"), no, false, no, N::none},
        {"capture_screenshot", s("succeeded"), true, false, s("window"), N::uncertain},
        {"capture_screenshot", s("succeeded"), true, false, no, N::uncertain},
        {"capture_screenshot", s("succeeded"), true, false, s("Canvas"), N::canvasCaptured},
        {"capture_screenshot", s("succeeded"), true, false, s("screen"), N::screenCaptured},
        {"capture_and_attach_screenshot", s("succeeded"), true, false, s("canvas"), N::canvasCapturedAndAttached},
        {"capture_and_attach_screenshot", s("succeeded"), true, false, s("SCREEN"), N::screenCapturedAndAttached},
        {"capture_and_attach_screenshot", s("succeeded"), true, false, no, N::uncertain},
        {"draw_annotation", s("succeeded"), true, true, no, N::failed},
        {"draw_annotation", s("succeeded"), true, false, no, N::annotationAdded},
        {"clear_drawings", s("succeeded"), true, false, no, N::annotationsCleared},
        {"close_node", s("succeeded"), true, false, no, N::nodeClosed},
        {"close_node", s("denied"), no, false, no, N::failed},
        {"close_node", s("pending"), no, false, no, N::uncertain},
        {"close_node", s("succeeded"), false, false, no, N::uncertain},
        {"close_node", no, true, false, no, N::none},
        {"open_app", s("succeeded"), true, false, no, N::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(
            liveCanvasOutcomeNotice(QString::fromLatin1(row.tool), row.status, row.verified, row.hasError, row.scope),
            row.expected)
            << row.tool << " " << row.status.value_or("-").toStdString();
}

TEST(LiveOutcomeNotices, TerminalRead) {
    using N = LiveTerminalReadOutcomeNotice;
    struct Row {
        const char* tool;
        OptS status;
        OptB verified;
        OptS taskState;
        bool hasError;
        N expected;
    };
    const Row rows[] = {
        {"read_terminal", s("succeeded"), true, no, false, N::ready},
        {"read_terminal", s("succeeded"), true, s("WAITING_FOR_USER"), false, N::needsAttention},
        {"read_terminal", s("succeeded"), true, s("paused"), false, N::unverified},
        {"read_terminal", s("succeeded"), no, s("running"), false, N::unverified},
        {"read_terminal", s("succeeded"), true, s("delivered"), false, N::working},
        {"read_terminal", s("succeeded"), true, s("running"), false, N::working},
        {"read_terminal", s("succeeded"), true, s("completed"), false, N::completed},
        {"read_terminal", s("succeeded"), true, s("failed"), false, N::failed},
        {"read_terminal", s("succeeded"), true, s("none"), false, N::ready},
        {"read_terminal", s("succeeded"), true, no, true, N::unverified},
        {"read_terminal", no, true, no, false, N::unverified},
        {"read_terminal", s("failed"), true, no, false, N::unverified},
        {"send_prompt", s("succeeded"), true, no, false, N::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(liveTerminalReadOutcomeNotice(QString::fromLatin1(row.tool), row.status, row.verified, row.taskState,
                                                row.hasError),
                  row.expected)
            << row.tool << " " << row.taskState.value_or("-").toStdString();
}

TEST(LiveOutcomeNotices, Browser) {
    using N = LiveBrowserOutcomeNotice;
    struct Row {
        const char* tool;
        OptS status;
        OptB verified;
        bool hasError;
        N expected;
    };
    const Row rows[] = {
        {"open_browser", s("succeeded"), no, false, N::none},
        {"open_browser", s("needs_user"), no, false, N::uncertain},
        {"open_url", s("failed"), no, true, N::none},
        {"browser_fill", s("succeeded"), true, false, N::verified},
        {"browser_fill", s("SUCCEEDED"), false, false, N::uncertain},
        {"browser_media", s("succeeded"), true, true, N::failed},
        {"scroll_browser", s("denied"), no, false, N::failed},
        {"scroll_browser", s("started"), false, false, N::uncertain},
        {"scroll_browser", s("started"), true, false, N::none},
        {"click_browser_link", s("pending_validation"), no, false, N::uncertain},
        {"browser_navigate", s("cancelled"), no, false, N::uncertain},
        {"browser_click_text", no, no, false, N::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(liveBrowserOutcomeNotice(QString::fromLatin1(row.tool), row.status, row.verified, row.hasError),
                  row.expected)
            << row.tool << " " << row.status.value_or("-").toStdString();
}

TEST(LiveOutcomeNotices, Workspace) {
    using N = LiveWorkspaceOutcomeNotice;
    struct Row {
        const char* tool;
        OptS status;
        OptB verified;
        bool hasError;
        bool warnings;
        N expected;
    };
    const Row rows[] = {
        {"switch_workspace", s("cancelled"), no, true, false, N::cancelled},
        {"switch_workspace", s("succeeded"), true, false, true, N::switchedWithWarnings},
        {"switch_workspace", s("succeeded"), true, false, false, N::switched},
        {"create_workspace", s("succeeded"), true, false, false, N::created},
        {"rename_workspace", s("succeeded"), true, false, false, N::renamed},
        {"delete_workspace", s("succeeded"), true, false, false, N::removed},
        {"show_workspaces", s("succeeded"), true, false, false, N::galleryOpened},
        {"show_workspaces", s("succeeded"), no, false, false, N::none},
        {"show_workspaces", s("succeeded"), false, false, false, N::uncertain},
        {"delete_workspace", s("failed"), no, false, false, N::failed},
        {"delete_workspace", s("succeeded"), true, true, false, N::failed},
        {"delete_workspace", s("pending"), no, false, false, N::uncertain},
        {"open_workspace", s("succeeded"), true, false, false, N::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(liveWorkspaceOutcomeNotice(QString::fromLatin1(row.tool), row.status, row.verified, row.hasError,
                                             row.warnings),
                  row.expected)
            << row.tool << " " << row.status.value_or("-").toStdString();
}

TEST(LiveOutcomeNotices, TerminalDelivery) {
    using N = LiveTerminalDeliveryOutcomeNotice;
    struct Row {
        const char* tool;
        OptS status;
        OptB verified;
        OptS delivery;
        OptS runtime;
        OptS code;
        bool hasError;
        N expected;
    };
    const Row rows[] = {
        {"send_prompt", s("pending"), no, s("queued_draft_until_verified_main_prompt"), s("needs_attention"), no, true,
         N::draftSetupBlocked},
        {"send_prompt", s("pending"), no, no, s("NEEDS_ATTENTION"), no, false, N::setupBlocked},
        {"send_prompt", s("failed"), no, s("queued_until_verified_main_prompt"), s("ready"), no, true, N::queued},
        {"append_terminal_prompt", s("pending"), no, s("queued_draft_until_verified_main_prompt"), no, no, false,
         N::draftQueued},
        {"send_prompt", s("failed"), no, no, no, s("payload_boundary_invalid_wrappers"), false, N::payloadUnclear},
        {"send_prompt", s("failed"), no, no, no, s("TERMINAL_DATA_PLANE_UNBOUND"), false, N::payloadUnclear},
        {"send_prompt", s("failed"), no, no, no, no, false, N::failed},
        {"send_prompt", s("failed"), no, no, no, s("terminal_composer_transient"), false, N::composerUnavailable},
        {"send_prompt", s("denied"), no, no, no, s("terminal_inject_rejected"), false, N::composerUnavailable},
        {"send_prompt", s("failed"), no, no, no, s("terminal_inject_not_immediately_deliverable"), false,
         N::composerUnavailable},
        {"retry_terminal_delivery", s("failed"), no, no, no, s("terminal_retry_already_consumed"), false,
         N::retryUnavailable},
        {"retry_terminal_delivery", s("failed"), no, no, no, s("terminal_retry_payload_unavailable"), false,
         N::retryUnavailable},
        {"retry_terminal_delivery", s("failed"), no, no, no, s("terminal_retry_capability_unavailable"), false,
         N::retryUnavailable},
        {"send_prompt", no, no, no, no, s("authorization_denied"), true, N::authorizationDenied},
        {"send_prompt", s("failed"), no, no, no, s("confirmation_surface_mismatch"), false, N::authorizationDenied},
        {"append_terminal_prompt", s("succeeded"), true, s("inserted_without_submit_verified"), no, no, false,
         N::draftInserted},
        {"send_prompt", s("succeeded"), true, s("immediate_live_agent_input_written_without_return"), no, no, false,
         N::immediateInputWritten},
        {"submit_terminal_prompt", s("succeeded"), true, s("submitted"), no, no, false, N::submitted},
        {"send_prompt", s("succeeded"), true, no, no, s("terminal_inject_rejected"), true, N::composerUnavailable},
        {"send_prompt", s("succeeded"), no, no, no, no, false, N::none},
        {"send_prompt", s("cancelled"), no, no, no, no, false, N::uncertain},
        {"send_prompt", s("Uncertain"), no, no, no, no, false, N::uncertain},
        {"read_terminal", s("failed"), no, no, no, no, true, N::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(liveTerminalDeliveryOutcomeNotice(QString::fromLatin1(row.tool), row.status, row.verified,
                                                    row.delivery, row.runtime, row.code, row.hasError),
                  row.expected)
            << row.tool << " " << row.status.value_or("-").toStdString() << " "
            << row.code.value_or(row.delivery.value_or("-")).toStdString();
}

TEST(LiveOutcomeNotices, TerminalLaunch) {
    using N = LiveTerminalLaunchOutcomeNotice;
    struct Row {
        const char* tool;
        OptS status;
        OptB verified;
        bool committed;
        std::optional<qint64> opened;
        bool hasError;
        N expected;
    };
    const Row rows[] = {
        {"open_agent_suite", s("succeeded"), true, true, 0, false, N::alreadyOpen},
        {"open_agent_suite", s("succeeded"), true, true, no, false, N::alreadyOpen},
        {"open_agent_suite", s("succeeded"), true, true, 3, false, N::suiteReady},
        {"create_terminal", s("cancelled"), no, true, no, false, N::partial},
        {"create_terminal", s("cancelled"), no, false, no, false, N::cancelled},
        {"create_terminal", s("failed"), no, true, no, true, N::partial},
        {"create_terminal", s("Partial"), no, false, no, false, N::partial},
        {"create_terminal", s("needs_install"), no, false, no, true, N::needsInstall},
        {"create_terminal", s("denied"), no, false, no, false, N::failed},
        {"create_terminal", s("succeeded"), true, true, no, false, N::created},
        {"create_terminal", s("succeeded"), false, true, no, false, N::uncertain},
        {"create_terminal", s("started"), false, true, no, false, N::uncertain},
        {"create_terminal", s("succeeded"), no, true, no, false, N::none},
        {"create_terminal", s("pending"), no, false, no, false, N::uncertain},
        {"send_prompt", s("succeeded"), true, true, no, false, N::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LiveTerminalLaunchOutcomePolicy::notice(QString::fromLatin1(row.tool), row.status, row.verified,
                                                          row.committed, row.opened, row.hasError),
                  row.expected)
            << row.tool << " " << row.status.value_or("-").toStdString();
}

TEST(LiveOutcomeNotices, Superseded) {
    using N = SupersededOutcomeNotice;
    struct Row {
        OptS status;
        OptB verified;
        bool partial;
        bool started;
        bool commitReported;
        N expected;
    };
    const Row rows[] = {
        {no, no, false, false, false, N::none},
        {no, true, false, false, false, N::completed},
        {s("failed"), no, true, false, false, N::mayHaveChanged},
        {s("cancelled"), no, false, true, false, N::mayHaveChanged},
        {s("denied"), no, false, false, true, N::mayHaveChanged},
        {s("Pending"), true, false, false, false, N::mayHaveChanged},
        {s("succeeded"), no, false, false, false, N::completed},
        {s("succeeded"), false, false, false, false, N::mayHaveChanged},
        {s("failed"), true, false, false, false, N::none},
        {s("needs_user"), true, false, false, false, N::completed},
        {s("needs_user"), no, false, false, false, N::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(supersededOutcomeNotice(row.status, row.verified, row.partial, row.started, row.commitReported),
                  row.expected)
            << row.status.value_or("-").toStdString();
    // The order is the severity used to combine results.
    EXPECT_LT(N::none, N::completed);
    EXPECT_LT(N::completed, N::mayHaveChanged);
    EXPECT_EQ(std::max(N::completed, N::none), N::completed);
}

TEST(LiveOutcomeNotices, PrintableNames) {
    EXPECT_EQ(name(LiveTerminalDeliveryOutcomeNotice::draftSetupBlocked), QStringLiteral("draftSetupBlocked"));
    EXPECT_EQ(name(LiveCanvasOutcomeNotice::canvasCapturedAndAttached), QStringLiteral("canvasCapturedAndAttached"));
    EXPECT_EQ(name(LiveTerminalLaunchOutcomeNotice::suiteReady), QStringLiteral("suiteReady"));
    EXPECT_EQ(name(SupersededOutcomeNotice::mayHaveChanged), QStringLiteral("mayHaveChanged"));
}
