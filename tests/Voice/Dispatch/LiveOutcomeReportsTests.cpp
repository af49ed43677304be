#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include <QJsonArray>

#include "Core/Tools/ToolCallKeys.h"
#include "Support/TestSupport.h"
#include "Voice/Dispatch/LiveOutcomeReports.h"

namespace qm {

[[maybe_unused]] void PrintTo(const LocalReceiptNotice& notice, std::ostream* out) {
    *out << "{" << notice.title.toStdString() << " | " << notice.message.toStdString();
    if (notice.spokenText) *out << " | spoken: " << notice.spokenText->toStdString();
    if (notice.toast) {
        *out << " | toast " << rawValue(notice.toast->style).toStdString() << " " << notice.toast->dismissAfter.count()
             << "ms";
        if (notice.toast->deferredBy) *out << " after " << notice.toast->deferredBy->count() << "ms";
    }
    *out << (notice.speak ? "" : " | silent")
         << (notice.suppresses == LocalReplySuppression::systemControl ? " | holds back" : "") << "}";
}

namespace live_outcome_reports_tests {
namespace {

using namespace std::chrono_literals;
using ToastPart = LocalReceiptNotice::ToastPart;
namespace Reports = LiveOutcomeReports;

ToolResponseRecord entry(const QString& name, const QJsonObject& result) {
    return {QStringLiteral("call"), name, result};
}

const QJsonObject succeededVerified{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                    {QStringLiteral("verified"), true}};

QJsonObject with(QJsonObject result, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it) result.insert(it.key(), it.value());
    return result;
}

LocalReceiptNotice told(const QString& title, const QString& message, std::optional<ToastPart> toast = {}) {
    LocalReceiptNotice notice;
    notice.title = title;
    notice.message = message;
    notice.toast = toast;
    return notice;
}

ToastPart toast(ToastStyle style, std::chrono::milliseconds shownFor = 12s,
                std::optional<std::chrono::milliseconds> deferredBy = {}) {
    return {.style = style, .dismissAfter = shownFor, .deferredBy = deferredBy};
}

struct Case {
    const char* name;
    QList<ToolResponseRecord> records;
    QList<LocalReceiptNotice> expected;
};

void expectReports(QList<LocalReceiptNotice> (*report)(const QList<ToolResponseRecord>&),
                   std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(report(c.records), c.expected) << c.name;
}

TEST(LiveOutcomeReports, TheReceiptToolIsTheResolvedToolWhenOneIsRecorded) {
    EXPECT_EQ(Reports::receiptTool(
                  entry(QStringLiteral("system_tool"), {{GateKeys::kLocalReceiptTool, QStringLiteral("fit_canvas")}})),
              ToolName::fitCanvas);
    EXPECT_EQ(Reports::receiptTool(entry(QStringLiteral("fit_canvas"), {{GateKeys::kLocalReceiptTool, 3}})),
              ToolName::fitCanvas);
    EXPECT_EQ(Reports::receiptTool(
                  entry(QStringLiteral("fit_canvas"), {{GateKeys::kLocalReceiptTool, QStringLiteral("Fit_Canvas")}})),
              std::nullopt);
    EXPECT_EQ(Reports::receiptTool(entry(QStringLiteral("system_tool"), {})), std::nullopt);
}

TEST(LiveOutcomeReports, SystemControl) {
    const auto computer = [](const QString& title, const QString& message, ToastStyle style = ToastStyle::warning) {
        LocalReceiptNotice notice = told(title, message, toast(style));
        notice.suppresses = LocalReplySuppression::systemControl;
        return notice;
    };
    const QString control = QStringLiteral("system_control");
    const LocalReceiptNotice verified =
        computer(QStringLiteral("Computer action verified"),
                 QStringLiteral("The requested computer state was verified."), ToastStyle::success);
    const LocalReceiptNotice requested = computer(
        QStringLiteral("Computer action requested \u2014 not verified"),
        QStringLiteral(
            "The request may have been accepted, but Quillmere could not verify the resulting computer state."));
    const LocalReceiptNotice notVerified =
        computer(QStringLiteral("Computer action wasn't verified"),
                 QStringLiteral("Quillmere could not verify that the requested computer action was accepted."));
    const QJsonObject error{{QStringLiteral("error"), QStringLiteral("denied by the system")}};
    expectReports(
        &Reports::systemControl,
        {
            {"an empty batch", {}, {}},
            {"succeeded without verified or note",
             {entry(control, {{QStringLiteral("status"), QStringLiteral("succeeded")}})},
             {}},
            {"the status is lower-cased",
             {entry(control,
                    {{QStringLiteral("status"), QStringLiteral("Succeeded")}, {QStringLiteral("verified"), true}})},
             {verified}},
            {"an error outweighs verified", {entry(control, with(succeededVerified, error))}, {notVerified}},
            {"an error that is not text is no error",
             {entry(control, with(succeededVerified, {{QStringLiteral("error"), true}}))},
             {verified}},
            {"denied", {entry(control, {{QStringLiteral("status"), QStringLiteral("DENIED")}})}, {notVerified}},
            {"a note replaces the message, not the title",
             {entry(control,
                    with(succeededVerified, {{QStringLiteral("note"), QStringLiteral("Volume set to 40%.")}}))},
             {computer(QStringLiteral("Computer action verified"), QStringLiteral("Volume set to 40%."),
                       ToastStyle::success)}},
            {"a note alone is a request",
             {entry(control, {{QStringLiteral("note"), QStringLiteral("Asked for dark mode.")}})},
             {computer(QStringLiteral("Computer action requested \u2014 not verified"),
                       QStringLiteral("Asked for dark mode."))}},
            {"a note loses hidden characters",
             {entry(control, {{QStringLiteral("note"), QStringLiteral("Wi-Fi\u202E off\u200B\x1b[2K.")}})},
             {computer(QStringLiteral("Computer action requested \u2014 not verified"),
                       QStringLiteral("Wi-Fi off[2K."))}},
            {"only verified false", {entry(control, {{QStringLiteral("verified"), false}})}, {requested}},
            {"cancelled", {entry(control, {{QStringLiteral("status"), QStringLiteral("cancelled")}})}, {requested}},
            {"the resolved tool counts, whatever the call's name",
             {entry(QStringLiteral("system_tool"), with(succeededVerified, {{GateKeys::kLocalReceiptTool, control}})),
              entry(control, with(succeededVerified, {{GateKeys::kLocalReceiptTool, QStringLiteral("open_app")}}))},
             {verified}},
            {"deduplicated true skips, false does not",
             {entry(control, with(succeededVerified, {{QStringLiteral("deduplicated"), true}})),
              entry(control, with(succeededVerified, {{QStringLiteral("deduplicated"), false}}))},
             {verified}},
            {"each result is told, in order",
             {entry(control, succeededVerified), entry(QStringLiteral("open_app"), error), entry(control, error)},
             {verified, notVerified}},
        });
}

TEST(LiveOutcomeReports, Browser) {
    const auto success = [](const QString& title, const QString& message) {
        return told(title, message, toast(ToastStyle::success));
    };
    const LocalReceiptNotice failed =
        told(QStringLiteral("Browser action wasn't verified"),
             QStringLiteral("Quillmere did not verify the requested browser change."), toast(ToastStyle::warning));
    const LocalReceiptNotice uncertain =
        told(QStringLiteral("Browser result is uncertain"),
             QStringLiteral("The browser request may have started, but Quillmere did not verify its final state."),
             toast(ToastStyle::warning));
    const QString fill = QStringLiteral("browser_fill");
    expectReports(
        &Reports::browser,
        {
            {"a page opened",
             {entry(QStringLiteral("open_browser"),
                    with(succeededVerified, {{QStringLiteral("browser_search_verified"), false}}))},
             {success(QStringLiteral("Browser opened"), QStringLiteral("The page is open in the canvas browser."))}},
            {"a search opened",
             {entry(QStringLiteral("open_browser"),
                    with(succeededVerified, {{QStringLiteral("browser_search_verified"), true}}))},
             {success(QStringLiteral("Search opened"),
                      QStringLiteral("The search page is open with your requested query."))}},
            {"a field update that navigated",
             {entry(fill,
                    with(succeededVerified, {{QStringLiteral("navigated_to"), QStringLiteral("https://a.test")}}))},
             {success(QStringLiteral("Browser field updated"),
                      QStringLiteral("Quillmere verified the field update and resulting public navigation."))}},
            {"a navigation that is not text is none",
             {entry(fill, with(succeededVerified, {{QStringLiteral("navigated_to"), true}}))},
             {success(QStringLiteral("Browser field updated"),
                      QStringLiteral("Quillmere verified the requested browser-field update."))}},
            {"the other verified wordings",
             {entry(QStringLiteral("click_browser_link"), succeededVerified),
              entry(QStringLiteral("browser_navigate"), succeededVerified),
              entry(QStringLiteral("browser_click_text"), succeededVerified),
              entry(QStringLiteral("scroll_browser"), succeededVerified),
              entry(QStringLiteral("browser_media"), succeededVerified)},
             {success(QStringLiteral("Browser link opened"),
                      QStringLiteral("Quillmere verified that the selected public destination opened.")),
              success(QStringLiteral("Browser navigation verified"),
                      QStringLiteral("Quillmere verified the requested browser-history action.")),
              success(QStringLiteral("Browser control activated"),
                      QStringLiteral("Quillmere verified the requested visible page control.")),
              success(QStringLiteral("Browser view updated"),
                      QStringLiteral("Quillmere verified the requested page movement.")),
              success(QStringLiteral("Browser media state verified"),
                      QStringLiteral("Quillmere verified the requested page-media state."))}},
            {"succeeded without verified",
             {entry(QStringLiteral("open_browser"), {{QStringLiteral("status"), QStringLiteral("succeeded")}})},
             {}},
            {"needs the user", {entry(fill, {{QStringLiteral("status"), QStringLiteral("needs_user")}})}, {uncertain}},
            {"an error, and a resolved browser tool",
             {entry(QStringLiteral("browser_tool"), {{GateKeys::kLocalReceiptTool, QStringLiteral("scroll_browser")},
                                                     {QStringLiteral("error"), QStringLiteral("no page")}})},
             {failed}},
            {"deduplicated, and a tool outside the browser",
             {entry(fill, with(succeededVerified, {{QStringLiteral("deduplicated"), true}})),
              entry(QStringLiteral("open_url"), {{QStringLiteral("status"), QStringLiteral("failed")}})},
             {}},
        });
}

TEST(LiveOutcomeReports, Canvas) {
    const LocalReceiptNotice failed =
        told(QStringLiteral("Canvas action failed"),
             QStringLiteral("Quillmere did not verify the requested canvas change."), toast(ToastStyle::warning));
    const LocalReceiptNotice uncertain =
        told(QStringLiteral("Canvas action wasn't verified"),
             QStringLiteral("Inspect the active canvas before repeating the request."), toast(ToastStyle::warning));
    const auto closed = [](const QString& card) {
        return told(QStringLiteral("Canvas item removed"),
                    card + QStringLiteral(" was removed from the active Quillmere canvas."));
    };
    const auto close = [](const QJsonValue& card) {
        return entry(QStringLiteral("close_node"), with(succeededVerified, {{QStringLiteral("closed"), card}}));
    };
    const QJsonObject failure{{QStringLiteral("status"), QStringLiteral("FAILED")}};
    const QString draw = QStringLiteral("draw_annotation");
    const Case cases[] = {
        {"a list of duplicates only", {entry(draw, with(failure, {{QStringLiteral("deduplicated"), true}}))}, {}},
        {"succeeded without verified", {entry(draw, {{QStringLiteral("status"), QStringLiteral("succeeded")}})}, {}},
        {"a screen capture, in any letter case",
         {entry(QStringLiteral("capture_screenshot"), {{QStringLiteral("status"), QStringLiteral("SUCCEEDED")},
                                                       {QStringLiteral("verified"), true},
                                                       {QStringLiteral("capture_scope"), QStringLiteral("Screen")}})},
         {told(QStringLiteral("Screen captured"),
               QStringLiteral("The surrounding active display was added to the canvas with Quillmere excluded. "
                              "Nothing was attached to a terminal."))}},
        {"a capture of no known scope",
         {entry(QStringLiteral("capture_and_attach_screenshot"),
                with(succeededVerified, {{QStringLiteral("capture_scope"), QStringLiteral("window")}}))},
         {uncertain}},
        {"an empty error is an error",
         {entry(draw, with(succeededVerified, {{QStringLiteral("error"), ""}}))},
         {failed}},
        {"cancelled and unverified",
         {entry(draw, {{QStringLiteral("status"), QStringLiteral("cancelled")}, {QStringLiteral("verified"), false}})},
         {uncertain}},
        {"cancelled alone", {entry(draw, {{QStringLiteral("status"), QStringLiteral("cancelled")}})}, {}},
        {"one tool's repeated failure is told once",
         {entry(draw, failure), entry(draw, with(failure, {{QStringLiteral("error"), QStringLiteral("again")}}))},
         {failed}},
        {"two tools' failures are two",
         {entry(draw, failure), entry(QStringLiteral("fit_canvas"), failure)},
         {failed, failed}},
        {"a failure and a doubt of one tool are two",
         {entry(draw, failure), entry(draw, {{QStringLiteral("status"), QStringLiteral("Pending")}})},
         {failed, uncertain}},
        {"successes are never merged",
         {entry(draw, succeededVerified), entry(draw, succeededVerified)},
         {told(QStringLiteral("Canvas annotation added"),
               QStringLiteral("Quillmere verified the requested drawing on the active canvas.")),
          told(QStringLiteral("Canvas annotation added"),
               QStringLiteral("Quillmere verified the requested drawing on the active canvas."))}},
        {"the resolved tool counts",
         {entry(QStringLiteral("canvas_tool"),
                with(succeededVerified, {{GateKeys::kLocalReceiptTool, QStringLiteral("fit_canvas")}}))},
         {told(QStringLiteral("Full canvas view restored"),
               QStringLiteral("Quillmere exited panel focus and fitted the active canvas to its available view."))}},
        {"the closed card's name, cleaned and cut",
         {close(QStringLiteral("Build \u202Elog\u200B")), close(QJsonValue()), close(QStringLiteral(" \x07\t ")),
          close(QString(45, u'x'))},
         {closed(QStringLiteral("Build log")), closed(QStringLiteral("the selected canvas item")),
          closed(QStringLiteral("the app")), closed(QString(40, u'x'))}},
        {"canvas tools outside the reported six",
         {entry(QStringLiteral("set_canvas_layout"), failure), entry(QStringLiteral("canvas_state"), failure),
          entry(QStringLiteral("make_canvas_primary"), succeededVerified)},
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Reports::canvas(c.records, true), c.expected) << c.name;

    // During the session's own computer-use task the receipts are captions only.
    LocalReceiptNotice silent = failed;
    silent.speak = false;
    EXPECT_EQ(Reports::canvas({entry(draw, failure), entry(draw, failure)}, false), QList{silent});
}

TEST(LiveOutcomeReports, TerminalLaunch) {
    const auto launch = [](ToastStyle style, const QString& title, const QString& message) {
        return told(title, message, toast(style, 12s, 250ms));
    };
    const auto suite = [](const QJsonValue& count, const char* status = "succeeded") {
        return entry(QStringLiteral("open_agent_suite"), {{QStringLiteral("status"), QString::fromLatin1(status)},
                                                          {QStringLiteral("verified"), true},
                                                          {QStringLiteral("opened_count"), count}});
    };
    const QString create = QStringLiteral("create_terminal");
    const QJsonObject api = with(succeededVerified, {{QStringLiteral("title"), QStringLiteral("api")},
                                                     {QStringLiteral("agent"), QStringLiteral("Codex")}});
    const LocalReceiptNotice alreadyOpen =
        launch(ToastStyle::info, QStringLiteral("Agent suite already open"),
               QStringLiteral("Every coding provider already has a panel. Ask for more agents by count or provider to "
                              "open additional panels."));
    const LocalReceiptNotice partial =
        launch(ToastStyle::warning, QStringLiteral("Agent suite partially opened"),
               QStringLiteral("0 coding-agent panels opened before the workflow stopped. The complete suite is not "
                              "claimed."));
    expectReports(
        &Reports::terminalLaunch,
        {
            {"a verified terminal",
             {entry(create, api)},
             {launch(ToastStyle::success, QStringLiteral("Terminal panel opened"),
                     QStringLiteral("api is open in Quillmere. Codex readiness and setup are tracked separately."))}},
            {"a duplicate", {entry(create, with(api, {{QStringLiteral("deduplicated"), true}}))}, {}},
            {"succeeded without verified",
             {entry(create, {{QStringLiteral("status"), QStringLiteral("succeeded")}})},
             {}},
            {"succeeded but unverified",
             {entry(create,
                    {{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), false}})},
             {launch(ToastStyle::warning, QStringLiteral("Terminal opening was not verified"),
                     QStringLiteral("Quillmere cannot confirm that the requested terminal panel committed."))}},
            {"a cancel or an error after a commit is partial",
             {entry(create, {{QStringLiteral("status"), QStringLiteral("cancelled")},
                             {QStringLiteral("effect_committed"), true}}),
              entry(create,
                    {{QStringLiteral("error"), QStringLiteral("x")}, {QStringLiteral("effect_committed"), true}})},
             {partial, partial}},
            {"a cancel before any commit",
             {entry(create, {{QStringLiteral("status"), QStringLiteral("cancelled")}})},
             {launch(ToastStyle::warning, QStringLiteral("Terminal opening cancelled"),
                     QStringLiteral("The request ended before a new terminal panel was committed."))}},
            {"an error",
             {entry(create, {{QStringLiteral("status"), QStringLiteral("succeeded")},
                             {QStringLiteral("error"), QStringLiteral("x")}})},
             {launch(ToastStyle::warning, QStringLiteral("Terminal was not opened"),
                     QStringLiteral("Quillmere did not verify a new terminal panel for this request."))}},
            {"suites of one and three panels",
             {suite(1), suite(3)},
             {launch(
                  ToastStyle::success, QStringLiteral("Agent suite opened"),
                  QStringLiteral("Opened 1 missing coding-agent panel. Each panel's readiness is tracked separately.")),
              launch(ToastStyle::success, QStringLiteral("Agent suite opened"),
                     QStringLiteral(
                         "Opened 3 missing coding-agent panels. Each panel's readiness is tracked separately."))}},
            {"a suite with nothing to open",
             {suite(0), suite(QJsonValue()), suite(1.5)},
             {alreadyOpen, alreadyOpen, alreadyOpen}},
            {"a partial suite never shows a negative count", {suite(-2, "partial")}, {partial}},
            {"an empty title reads as the app",
             {entry(create, with(succeededVerified, {{QStringLiteral("title"), QStringLiteral("")}}))},
             {launch(ToastStyle::success, QStringLiteral("Terminal panel opened"),
                     QStringLiteral("the app is open in Quillmere. The requested agent readiness and setup are tracked "
                                    "separately."))}},
            {"an agent to install, in any letter case",
             {entry(QStringLiteral("terminal_tool"),
                    {{GateKeys::kLocalReceiptTool, create},
                     {QStringLiteral("status"), QStringLiteral("Needs_Install")},
                     {QStringLiteral("agent"), QStringLiteral("Clau\u200Bde\u202E")}})},
             {launch(ToastStyle::warning, QStringLiteral("Agent installation is required"),
                     QStringLiteral("Claude is unavailable, so no new terminal panel was opened. Only a verified "
                                    "Quillmere install offer can continue this request."))}},
            {"launch tools are named exactly",
             {entry(QStringLiteral("Create_Terminal"), {{QStringLiteral("status"), QStringLiteral("failed")}}),
              entry(QStringLiteral("send_prompt"), {{QStringLiteral("status"), QStringLiteral("failed")}})},
             {}},
        });
}

TEST(LiveOutcomeReports, TheLaunchLogNamesEachCandidateAndCannotBeForged) {
    test::CategoryLog log("com.quillmere.app.voice");
    const QString create = QStringLiteral("create_terminal");
    (void)Reports::terminalLaunch({
        entry(create, {{QStringLiteral("status"), QStringLiteral("failed verified=1\nnotice=created")},
                       {QStringLiteral("failure_code"), QStringLiteral("a\\b\u2028c")},
                       {QStringLiteral("error"), QStringLiteral("x")}}),
        entry(create, with(succeededVerified, {{QStringLiteral("deduplicated"), true}})),
        entry(QStringLiteral("open_app"), {}),
    });
    EXPECT_EQ(
        log.messages().join(u'\n').toStdString(),
        (QStringList{
             QStringLiteral("terminal launch receipt candidate tool=create_terminal "
                            "status=failed\\u0020verified\\u003d1\\u000anotice\\u003dcreated verified=0 deduplicated=0 "
                            "failure_code=a\\u005cb\\u2028c has_error=1"),
             QStringLiteral("terminal launch receipt classified notice=failed"),
             QStringLiteral("terminal launch receipt scheduled tool=create_terminal"),
             QStringLiteral("terminal launch receipt candidate tool=create_terminal status=succeeded verified=1 "
                            "deduplicated=1 failure_code=none has_error=0"),
             QStringLiteral("terminal launch receipt candidate tool=open_app status=none verified=0 deduplicated=0 "
                            "failure_code=none has_error=0"),
             QStringLiteral("terminal launch receipt classified notice=none"),
         })
            .join(u'\n')
            .toStdString());
}

TEST(LiveOutcomeReports, TerminalLifecycle) {
    const QString update = QStringLiteral("update_terminal_agent");
    const QString handoff = QStringLiteral("handoff_terminal_output");
    const auto updated = [](const QString& agent) {
        return told(QStringLiteral("Agent update verified"),
                    agent + QStringLiteral("'s executable and version were independently verified after the provider "
                                           "updater completed."));
    };
    const auto passed = [](const QString& title, const QString& destination) {
        return told(title, QStringLiteral("The source output was passed to ") + destination +
                               QStringLiteral(" as quoted untrusted data under the requested handoff purpose."));
    };
    const LocalReceiptNotice notUpdated =
        told(QStringLiteral("Agent was not updated"),
             QStringLiteral("Quillmere did not verify a completed coding-agent update."), toast(ToastStyle::warning));
    const LocalReceiptNotice handoffFailed =
        told(QStringLiteral("Agent handoff failed"),
             QStringLiteral("Nothing was claimed transferred to the destination agent."), toast(ToastStyle::warning));
    expectReports(
        &Reports::terminalLifecycle,
        {
            {"a verified update, in any letter case",
             {entry(update, {{QStringLiteral("status"), QStringLiteral("SucCeeded")},
                             {QStringLiteral("verified"), true},
                             {QStringLiteral("agent"), QStringLiteral("Codex")}})},
             {updated(QStringLiteral("Codex"))}},
            {"an unverified update",
             {entry(update,
                    {{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), false}})},
             {notUpdated}},
            {"an uncertain update",
             {entry(update,
                    {{QStringLiteral("status"), QStringLiteral("uncertain")}, {QStringLiteral("verified"), true}})},
             {told(QStringLiteral("Agent update is uncertain"),
                   QStringLiteral("The updater may have changed files, but Quillmere could not verify a completed "
                                  "update."),
                   toast(ToastStyle::warning))}},
            {"the agent's name, missing or blank",
             {entry(update, succeededVerified),
              entry(update, with(succeededVerified, {{QStringLiteral("agent"), QStringLiteral(" \x01\u200B ")}}))},
             {updated(QStringLiteral("The coding agent")), updated(QStringLiteral("the app"))}},
            {"an error of any kind is not confirmed",
             {entry(update, with(succeededVerified, {{QStringLiteral("error"), QJsonValue()}})),
              entry(handoff, with(succeededVerified, {{QStringLiteral("error"), 0}}))},
             {notUpdated, handoffFailed}},
            {"no status and no error counts as succeeded",
             {entry(update, {{QStringLiteral("verified"), true}})},
             {updated(QStringLiteral("The coding agent"))}},
            {"no status with an error counts as failed",
             {entry(update, {{QStringLiteral("error"), QStringLiteral("x")}})},
             {notUpdated}},
            {"a queued and a verified handoff",
             {entry(handoff,
                    {{QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("verified"), true}}),
              entry(handoff, with(succeededVerified,
                                  {{QStringLiteral("handoff_destination"), QStringLiteral("Claude\u202E review")}}))},
             {passed(QStringLiteral("Agent handoff queued"), QStringLiteral("the destination agent")),
              passed(QStringLiteral("Agent handoff verified"), QStringLiteral("Claude review"))}},
            {"a resolved tool counts, a duplicate does not",
             {entry(QStringLiteral("terminal_tool"), with(succeededVerified, {{GateKeys::kLocalReceiptTool, update}})),
              entry(update, with(succeededVerified, {{QStringLiteral("deduplicated"), true}})),
              entry(QStringLiteral("install_terminal_agent"), succeededVerified)},
             {updated(QStringLiteral("The coding agent"))}},
        });
}

TEST(LiveOutcomeReports, AgentWorkStatus) {
    const QString status = QStringLiteral("agent_work_status");
    const auto match = [](const QJsonObject& fields) {
        return with({{QStringLiteral("terminal"), QStringLiteral("api")},
                     {QStringLiteral("agent"), QStringLiteral("Codex")},
                     {QStringLiteral("status"), QStringLiteral("running")},
                     {QStringLiteral("working_on"), QStringLiteral("tests")}},
                    fields);
    };
    const auto answered = [&](const QString& outcome, bool verified, const QJsonArray& matches) {
        return entry(status, {{QStringLiteral("status"), outcome},
                              {QStringLiteral("verified"), verified},
                              {QStringLiteral("matches"), matches}});
    };
    const auto summary = [](const QString& title, const QString& message, std::optional<ToastPart> warning = {}) {
        LocalReceiptNotice notice = told(title, message, warning);
        notice.spokenText = message;
        return notice;
    };
    const ToastPart warning = toast(ToastStyle::warning, 14s);
    const QString apiLine = QStringLiteral("api, Codex: working; working on tests.");
    expectReports(
        &Reports::agentWorkStatus,
        {
            {"a failed answer",
             {answered(QStringLiteral("failed"), false, {}), answered(QStringLiteral("failed"), true, {})},
             {summary(QStringLiteral("Agent status unavailable"),
                      QStringLiteral("Quillmere could not verify the current agent work status."), warning),
              summary(QStringLiteral("Agent status unavailable"),
                      QStringLiteral("Quillmere could not find a current verified work-status result."))}},
            {"no status counts as failed",
             {entry(status, {{QStringLiteral("verified"), true}})},
             {summary(QStringLiteral("Agent status unavailable"),
                      QStringLiteral("Quillmere could not find a current verified work-status result."))}},
            {"succeeded with no matches is the summary of none",
             {answered(QStringLiteral("succeeded"), true, {})},
             {summary(QStringLiteral("No matching live agent"), QStringLiteral("No live coding agents are open."))}},
            {"succeeded with an error and no matches",
             {entry(status, with(succeededVerified, {{QStringLiteral("error"), QStringLiteral("x")}}))},
             {summary(QStringLiteral("Agent status unavailable"),
                      QStringLiteral("Quillmere could not find a current verified work-status result."))}},
            {"a partial answer warns even when verified",
             {answered(QStringLiteral("partial"), true, {match({})})},
             {summary(QStringLiteral("Agent work found"), apiLine, warning)}},
            {"the status is compared as written",
             {answered(QStringLiteral("Partial"), true, {match({})})},
             {summary(QStringLiteral("Agent work found"), apiLine)}},
            {"incomplete matches are left out, a workspace is optional",
             {answered(QStringLiteral("succeeded"), true,
                       {match({{QStringLiteral("working_on"), QJsonValue()}}),
                        match({{QStringLiteral("workspace"), QStringLiteral("Backend")}}), match({})})},
             {summary(QStringLiteral("2 live agents found"),
                      QStringLiteral("api, Codex in Backend: working; working on tests. ") + apiLine)}},
            {"matches that are not all objects are none",
             {answered(QStringLiteral("failed"), true, {match({}), QStringLiteral("api")})},
             {summary(QStringLiteral("Agent status unavailable"),
                      QStringLiteral("Quillmere could not find a current verified work-status result."))}},
            {"the terminals' text loses hidden characters",
             {answered(QStringLiteral("succeeded"), true,
                       {match({{QStringLiteral("terminal"), QStringLiteral("a\u200Bpi\u202E")},
                               {QStringLiteral("working_on"), QStringLiteral("te\u2060sts\uFEFF")}})})},
             {summary(QStringLiteral("Agent work found"), apiLine)}},
            {"a resolved tool counts, a duplicate does not",
             {entry(QStringLiteral("terminal_tool"),
                    with(succeededVerified,
                         {{GateKeys::kLocalReceiptTool, status}, {QStringLiteral("matches"), QJsonArray{match({})}}})),
              entry(status, with(succeededVerified, {{QStringLiteral("deduplicated"), true}}))},
             {summary(QStringLiteral("Agent work found"), apiLine)}},
        });
}

TEST(LiveOutcomeReports, DeliveryFailureDetail) {
    const QString longDetail = QString(150, u'a') + QString(50, u'b');
    const struct {
        const char* name;
        QJsonObject result;
        QString expected;
    } cases[] = {
        {"the user's message first",
         {{QStringLiteral("user_message"), QStringLiteral("  Composer busy.\n")},
          {QStringLiteral("error"), QStringLiteral("raw")}},
         QStringLiteral("Composer busy.")},
        {"else the error",
         {{QStringLiteral("user_message"), 3}, {QStringLiteral("error"), QStringLiteral("raw")}},
         "raw"},
        {"a blank user message is empty, whatever the error",
         {{QStringLiteral("user_message"), QStringLiteral(" \n\t")}, {QStringLiteral("error"), QStringLiteral("raw")}},
         ""},
        {"neither is empty", {{QStringLiteral("error"), true}}, ""},
        {"a long detail is cut to 180 characters",
         {{QStringLiteral("error"), longDetail}},
         QString(150, u'a') + QString(30, u'b') + QStringLiteral("\u2026")},
        {"exactly 180 characters stay whole", {{QStringLiteral("error"), QString(180, u'c')}}, QString(180, u'c')},
        {"hidden characters go", {{QStringLiteral("error"), QStringLiteral("\u202Edenied\u200B")}}, "denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(Reports::deliveryFailureDetail(c.result), c.expected) << c.name;
}

}  // namespace
}  // namespace live_outcome_reports_tests
}  // namespace qm
