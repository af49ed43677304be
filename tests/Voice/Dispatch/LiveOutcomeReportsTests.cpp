#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include <QJsonArray>

#include "Core/Tools/ToolCallKeys.h"
#include "Support/TestSupport.h"
#include "Voice/Dispatch/LiveOutcomeReports.h"
#include "Voice/Dispatch/TerminalOutcomeReports.h"

namespace qm {

[[maybe_unused]] void PrintTo(const LocalReceiptNotice& notice, std::ostream* out) {
    *out << "{" << notice.title.toStdString() << " | " << notice.message.toStdString();
    if (notice.spokenText) *out << " | spoken: " << notice.spokenText->toStdString();
    if (notice.toast) {
        *out << " | toast " << rawValue(notice.toast->style).toStdString() << " " << notice.toast->dismissAfter.count()
             << "ms";
        if (notice.toast->deferredBy) *out << " after " << notice.toast->deferredBy->count() << "ms";
    }
    *out << (notice.speak ? "" : " | silent");
    if (notice.suppresses) *out << " | holds back as " << int(*notice.suppresses);
    *out << (notice.armsSuppressionTail ? "" : " | no tail") << "}";
}

namespace live_outcome_reports_tests {
namespace {

using namespace std::chrono_literals;
using ToastPart = LocalReceiptNotice::ToastPart;
namespace Reports = LiveOutcomeReports;
namespace TerminalReports = TerminalOutcomeReports;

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

TEST(LiveOutcomeReports, Media) {
    const auto media = [](const QString& title, const QString& message, ToastStyle style,
                          std::optional<QString> toastMessage = {}) {
        ToastPart part = toast(style);
        part.message = toastMessage;
        LocalReceiptNotice notice = told(title, message, part);
        notice.suppresses = LocalReplySuppression::localMedia;
        return notice;
    };
    const QString spotify = QStringLiteral("play_on_spotify");
    const QString play = QStringLiteral("play_media");
    const QString control = QStringLiteral("media_control");
    const QString spotifyVerified = QStringLiteral("Spotify playback verified");
    const QString spotifyConfirmed = QStringLiteral("Spotify confirmed the requested item is playing.");
    const QString mediaNotVerified = QStringLiteral("The requested media did not produce a verified result.");
    const LocalReceiptNotice controlVerified =
        media(QStringLiteral("Media control verified"), QStringLiteral("The requested playback state was verified."),
              ToastStyle::success);
    const LocalReceiptNotice controlNotVerified =
        media(QStringLiteral("Media control wasn't verified"),
              QStringLiteral("The requested playback state was not verified."), ToastStyle::warning);
    expectReports(
        &Reports::media,
        {
            {"an empty batch", {}, {}},
            {"Spotify names the title and the artist",
             {entry(spotify, with(succeededVerified, {{QStringLiteral("title"), QStringLiteral("Blue River")},
                                                      {QStringLiteral("artist"), QStringLiteral("North Lanterns")}}))},
             {media(spotifyVerified, spotifyConfirmed, ToastStyle::success,
                    QStringLiteral("Blue River \u2014 North Lanterns"))}},
            {"only the first two details, an empty title passed over",
             {entry(spotify, with(succeededVerified, {{QStringLiteral("title"), QString()},
                                                      {QStringLiteral("creator"), QStringLiteral("C")},
                                                      {QStringLiteral("track"), QStringLiteral("T")},
                                                      {QStringLiteral("artist"), QStringLiteral("A")}}))},
             {media(spotifyVerified, spotifyConfirmed, ToastStyle::success, QStringLiteral("C \u2014 T"))}},
            {"Spotify without details says its own sentence",
             {entry(spotify, succeededVerified)},
             {media(spotifyVerified, spotifyConfirmed, ToastStyle::success)}},
            {"details are Spotify's only",
             {entry(play, with(succeededVerified, {{QStringLiteral("title"), QStringLiteral("Night Drive")}}))},
             {media(QStringLiteral("Media playback verified"), QStringLiteral("The requested media is playing."),
                    ToastStyle::success)}},
            {"an error outweighs a verified success; the caption keeps the default",
             {entry(play, {{QStringLiteral("status"), QStringLiteral("Succeeded")},
                           {QStringLiteral("verified"), true},
                           {QStringLiteral("error"), QStringLiteral("The video stopped.")}})},
             {media(QStringLiteral("Media playback wasn't verified"), mediaNotVerified, ToastStyle::warning,
                    QStringLiteral("The video stopped."))}},
            {"succeeded but not verified tells nothing",
             {entry(play, {{QStringLiteral("status"), QStringLiteral("succeeded")}}),
              entry(play,
                    {{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), false}})},
             {}},
            {"needs_user is unverified",
             {entry(control, {{QStringLiteral("status"), QStringLiteral("needs_user")}})},
             {controlNotVerified}},
            {"a note alone is unverified and is the toast's text",
             {entry(control, {{QStringLiteral("note"), QStringLiteral("Paused\u202E.")}})},
             {media(QStringLiteral("Media control wasn't verified"),
                    QStringLiteral("The requested playback state was not verified."), ToastStyle::warning,
                    QStringLiteral("Paused."))}},
            {"other statuses tell nothing",
             {entry(control, {{QStringLiteral("status"), QStringLiteral("confirmation_required")}}),
              entry(control, {{QStringLiteral("status"), QStringLiteral("needs_replan")}})},
             {}},
            {"the resolved tool counts, and the name's case matters",
             {entry(QStringLiteral("system_tool"), with(succeededVerified, {{GateKeys::kLocalReceiptTool, control}})),
              entry(play, with(succeededVerified, {{GateKeys::kLocalReceiptTool, QStringLiteral("open_app")}})),
              entry(QStringLiteral("Play_Media"), succeededVerified)},
             {controlVerified}},
            {"deduplicated results are skipped",
             {entry(control, with(succeededVerified, {{QStringLiteral("deduplicated"), true}}))},
             {}},
            {"two outcomes, two notices in call order",
             {entry(control, {{QStringLiteral("status"), QStringLiteral("failed")}}),
              entry(control, succeededVerified)},
             {controlNotVerified, controlVerified}},
        });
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
        &TerminalReports::launch,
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
    (void)TerminalReports::launch({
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
        &TerminalReports::lifecycle,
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
        &TerminalReports::agentWorkStatus,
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

TEST(LiveOutcomeReports, Workspace) {
    const auto workspace = [](const QString& title, const QString& message, bool warns = false) {
        LocalReceiptNotice notice =
            told(title, message, warns ? std::optional(toast(ToastStyle::warning, 12s, 250ms)) : std::nullopt);
        notice.suppresses = LocalReplySuppression::workspace;
        return notice;
    };
    const auto named = [](const QString& tool, const QJsonObject& more) {
        return entry(tool, with(succeededVerified, more));
    };
    const QJsonObject api{{QStringLiteral("workspace"), QStringLiteral("api")}};
    const QString create = QStringLiteral("create_workspace");
    const QString switching = QStringLiteral("switch_workspace");
    const QString rename = QStringLiteral("rename_workspace");
    const QString remove = QStringLiteral("delete_workspace");
    const QString gallery = QStringLiteral("show_workspaces");
    const LocalReceiptNotice switched = workspace(QStringLiteral("Workspace switched"),
                                                  QStringLiteral("api is active and its saved canvas was restored."));
    const LocalReceiptNotice uncertain = workspace(
        QStringLiteral("Workspace result wasn't verified"),
        QStringLiteral("Open the workspace menu to inspect the current state before repeating the request."), true);
    const QJsonObject failed{{QStringLiteral("status"), QStringLiteral("Failed")}};
    expectReports(
        &Reports::workspace,
        {
            {"each verified success",
             {named(create, api), named(switching, api), named(rename, api), named(remove, api), named(gallery, {})},
             {workspace(QStringLiteral("Workspace created"),
                        QStringLiteral("api is active. New terminals will open in its selected project folder.")),
              switched,
              workspace(QStringLiteral("Workspace renamed"),
                        QStringLiteral("api is the new Quillmere display name. The project folder was not renamed.")),
              workspace(QStringLiteral("Workspace removed"),
                        QStringLiteral("api was removed from Quillmere. Its project folder and files were not "
                                       "changed.")),
              workspace(QStringLiteral("Workspace gallery opened"),
                        QStringLiteral("The Quillmere workspace gallery is open."))}},
            {"the deleted name first, a default, and a cleaned name",
             {named(remove, with(api, {{QStringLiteral("deleted_workspace"), QStringLiteral("old")}})),
              named(switching, {}),
              named(switching, {{QStringLiteral("workspace"), QStringLiteral("a\u202Epi\u200B")}})},
             {workspace(QStringLiteral("Workspace removed"),
                        QStringLiteral("old was removed from Quillmere. Its project folder and files were not "
                                       "changed.")),
              workspace(QStringLiteral("Workspace switched"),
                        QStringLiteral("the workspace is active and its saved canvas was restored.")),
              switched}},
            {"reopen warnings warn only when there are some",
             {named(switching, with(api, {{QStringLiteral("reopen_warnings"), QJsonArray{QStringLiteral("x")}}})),
              named(switching, with(api, {{QStringLiteral("reopen_warnings"), QJsonArray{}}})),
              named(switching, with(api, {{QStringLiteral("reopen_warnings"), QStringLiteral("x")}}))},
             {workspace(QStringLiteral("Workspace switched with warnings"),
                        QStringLiteral("api is active, but one or more saved nodes could not be reopened. The "
                                       "restored canvas may be incomplete."),
                        true),
              switched, switched}},
            {"a cancel outweighs an error",
             {entry(switching, {{QStringLiteral("status"), QStringLiteral("CANCELLED")},
                                {QStringLiteral("error"), QStringLiteral("x")}})},
             {workspace(QStringLiteral("Workspace change cancelled"),
                        QStringLiteral("No workspace change was verified. Choose the intended project folder or "
                                       "workspace and try again."),
                        true)}},
            {"each tool's failure",
             {entry(create, failed), entry(switching, {{QStringLiteral("status"), QStringLiteral("denied")}}),
              entry(rename, with(succeededVerified, {{QStringLiteral("error"), QStringLiteral("taken")}})),
              entry(remove, failed), entry(gallery, failed)},
             {workspace(QStringLiteral("Workspace wasn't created"),
                        QStringLiteral("Choose an existing local project folder or provide its exact path, then try "
                                       "again."),
                        true),
              workspace(QStringLiteral("Workspace wasn't changed"),
                        QStringLiteral("Name an existing Quillmere workspace or select it from the workspace menu."),
                        true),
              workspace(QStringLiteral("Workspace wasn't renamed"),
                        QStringLiteral("Name the workspace and a unique new Quillmere display name."), true),
              workspace(QStringLiteral("Workspace wasn't removed"),
                        QStringLiteral("Name an existing workspace. Quillmere must keep at least one workspace."),
                        true),
              workspace(QStringLiteral("Workspace gallery wasn't opened"),
                        QStringLiteral("Open the workspace menu and try again."), true)}},
            {"doubts: uncertain, pending, and verified false",
             {entry(switching, {{QStringLiteral("status"), QStringLiteral("uncertain")}}),
              entry(switching,
                    {{QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("verified"), true}}),
              entry(switching,
                    {{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), false}})},
             {uncertain, uncertain, uncertain}},
            {"succeeded without verified, or verified of another status, is silent",
             {entry(switching, {{QStringLiteral("status"), QStringLiteral("succeeded")}}),
              entry(switching,
                    {{QStringLiteral("status"), QStringLiteral("partial")}, {QStringLiteral("verified"), true}})},
             {}},
            {"a duplicate, a resolved tool, and a listing",
             {entry(switching, with(succeededVerified, {{QStringLiteral("deduplicated"), true}})),
              entry(QStringLiteral("workspace_tool"),
                    with(succeededVerified, {{GateKeys::kLocalReceiptTool, switching},
                                             {QStringLiteral("workspace"), QStringLiteral("api")}})),
              entry(QStringLiteral("list_workspaces"), failed)},
             {switched}},
        });
}

TEST(LiveOutcomeReports, EachWorkspaceNoticeIsLoggedAsScheduled) {
    test::CategoryLog log("com.quillmere.app.voice");
    (void)Reports::workspace(
        {entry(QStringLiteral("switch_workspace"), succeededVerified), entry(QStringLiteral("show_workspaces"), {})});
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("workspace outcome notice scheduled tool=switch_workspace")});
}

TEST(LiveOutcomeReports, ExternalDelivery) {
    const auto verified = [](const QString& title, const QString& message) { return told(title, message); };
    const auto warning = [](const QString& title, const QString& message) {
        return told(title, message, toast(ToastStyle::warning));
    };
    const auto delivered = [](const QJsonObject& more) {
        return entry(QStringLiteral("deliver_app_prompt"),
                     with(succeededVerified, with({{QStringLiteral("app"), QStringLiteral("Notes")}}, more)));
    };
    const auto failing = [](const QString& code, const QJsonObject& more = {}) {
        return entry(QStringLiteral("type_text"), with({{QStringLiteral("status"), QStringLiteral("failed")},
                                                        {QStringLiteral("failure_code"), code},
                                                        {QStringLiteral("app"), QStringLiteral("Notes")}},
                                                       more));
    };
    const LocalReceiptNotice inserted =
        verified(QStringLiteral("Text delivery verified"),
                 QStringLiteral("The complete text was inserted in Notes. Return was not pressed."));
    const LocalReceiptNotice alreadyPresent =
        verified(QStringLiteral("Text already present"),
                 QStringLiteral("The exact complete text was already present in Notes, so Quillmere did not append a "
                                "duplicate. Return was not pressed."));
    const LocalReceiptNotice returned =
        verified(QStringLiteral("Text delivery verified"),
                 QStringLiteral("The complete text and the requested Return were verified in Notes."));
    const LocalReceiptNotice noField =
        warning(QStringLiteral("Choose the intended text field"),
                QStringLiteral("No single eligible text field is focused in Notes. Nothing was typed. Focus the "
                               "intended text area and ask again."));
    const LocalReceiptNotice notVerified =
        warning(QStringLiteral("Text delivery wasn't verified"),
                QStringLiteral("Quillmere did not verify a complete text insertion in Notes. Nothing should be "
                               "considered delivered."));
    const QJsonObject exact{{QStringLiteral("existing_exact_payload"), true}};
    const QJsonObject duplicate{{QStringLiteral("deduplicated"), true}};
    const Case cases[] = {
        {"inserted, already present, and Return verified either way",
         {delivered({}), delivered(exact), delivered({{QStringLiteral("return_posted"), true}}),
          delivered({{QStringLiteral("submission_accepted"), true}})},
         {inserted, alreadyPresent, returned, returned}},
        {"a duplicate is told only when the text was already there",
         {delivered(duplicate), delivered(with(duplicate, exact))},
         {alreadyPresent}},
        {"the app's name, missing or cleaned",
         {entry(QStringLiteral("type_text"), succeededVerified),
          delivered({{QStringLiteral("app"), QStringLiteral("No\u202Etes\u200B")}})},
         {verified(QStringLiteral("Text delivery verified"),
                   QStringLiteral("The complete text was inserted in the app. Return was not pressed.")),
          inserted}},
        {"the failure codes, in any letter case, before any success",
         {failing(QStringLiteral("Secure_Input_Not_Eligible")),
          delivered({{QStringLiteral("failure_code"), QStringLiteral("payload_boundary_unclear")}}),
          failing(QStringLiteral("focused_element_not_an_eligible_editor")),
          failing(QStringLiteral("multiple_editable_controls")), failing(QStringLiteral("editable_unresolved")),
          entry(QStringLiteral("type_text"), {{QStringLiteral("status"), QStringLiteral("Needs_User")},
                                              {QStringLiteral("app"), QStringLiteral("Notes")}})},
         {warning(QStringLiteral("Secure field blocked"),
                  QStringLiteral("Quillmere will not type into a password, passcode, API-key, or other secure field. "
                                 "Nothing was typed.")),
          warning(QStringLiteral("Exact text was unclear"),
                  QStringLiteral("Quillmere could not separate the complete text from the app-routing words, so "
                                 "nothing was typed. State the destination and exact text again.")),
          warning(QStringLiteral("Choose the intended text field"),
                  QStringLiteral("The focused control in Notes looks like search, filter, or another excluded field. "
                                 "Nothing was typed. Focus the intended text area and ask again.")),
          noField, noField, noField}},
        {"not verified: an error, a failure, a doubt",
         {delivered({{QStringLiteral("error"), QStringLiteral("lost focus")}}), failing(QStringLiteral("other")),
          entry(QStringLiteral("deliver_app_prompt"), {{QStringLiteral("status"), QStringLiteral("Pending")},
                                                       {QStringLiteral("app"), QStringLiteral("Notes")}}),
          entry(QStringLiteral("deliver_app_prompt"), {{QStringLiteral("status"), QStringLiteral("cancelled")},
                                                       {QStringLiteral("app"), QStringLiteral("Notes")}})},
         {notVerified, notVerified, notVerified, notVerified}},
        {"succeeded without verified, and a tool outside the family",
         {entry(QStringLiteral("type_text"), {{QStringLiteral("status"), QStringLiteral("succeeded")}}),
          entry(QStringLiteral("set_clipboard"), succeededVerified)},
         {}},
        {"a resolved tool counts",
         {entry(QStringLiteral("app_tool"),
                with(succeededVerified, {{GateKeys::kLocalReceiptTool, QStringLiteral("type_text")},
                                         {QStringLiteral("app"), QStringLiteral("Notes")}}))},
         {inserted}},
    };
    for (const Case& c : cases) EXPECT_EQ(Reports::externalDelivery(c.records, std::nullopt), c.expected) << c.name;
}

TEST(LiveOutcomeReports, ExternalDeliveryDuringTheSessionsOwnComputerUse) {
    const ToolResponseRecord typed =
        entry(QStringLiteral("type_text"), with(succeededVerified, {{QStringLiteral("app"), QStringLiteral("Notes")}}));
    // A step the workflow goes on from by itself.
    const ToolResponseRecord continuing =
        entry(QStringLiteral("type_text"), with(succeededVerified, {{QStringLiteral("continue_computer_use"), true}}));
    // The exact-editor failure the workflow recovers from by listing the controls.
    const ToolResponseRecord unboundEditor =
        entry(QStringLiteral("type_text"),
              {{QStringLiteral("status"), QStringLiteral("failed")},
               {QStringLiteral("verified"), true},
               {QStringLiteral("failure_code"), QStringLiteral("computer_control_exact_editor_required")},
               {QStringLiteral("effect_committed"), false},
               {QStringLiteral("retryable_without_user"), true},
               {QStringLiteral("automatic_recovery"), QStringLiteral("list_controls")},
               {QStringLiteral("app"), QStringLiteral("Notes")}});
    const LocalReceiptNotice inserted =
        told(QStringLiteral("Text delivery verified"),
             QStringLiteral("The complete text was inserted in Notes. Return was not pressed."));
    const LocalReceiptNotice notVerified =
        told(QStringLiteral("Text delivery wasn't verified"),
             QStringLiteral("Quillmere did not verify a complete text insertion in Notes. Nothing should be "
                            "considered delivered."),
             toast(ToastStyle::warning));
    const auto silent = [](LocalReceiptNotice notice) {
        notice.speak = false;
        return notice;
    };
    const auto workflow = [](bool awaiting, bool exhausted) {
        OwnedComputerUseWorkflow view;
        view.awaitingUserTurnResolution = awaiting;
        view.recoveryExhausted = exhausted;
        return std::optional(view);
    };
    const QList records{typed, continuing, unboundEditor};
    const LocalReceiptNotice insertedInThe{told(QStringLiteral("Text delivery verified"),
                                                QStringLiteral("The complete text was inserted in the app. Return was "
                                                               "not pressed."))};
    const struct {
        const char* name;
        std::optional<OwnedComputerUseWorkflow> workflow;
        QList<LocalReceiptNotice> expected;
    } cases[] = {
        {"no task of this turn: everything is told and spoken", std::nullopt, {inserted, insertedInThe, notVerified}},
        {"a running task: captions only, its own recovery untold", workflow(false, false), {silent(inserted)}},
        {"a task awaiting the user still goes on from its observations",
         workflow(true, false),
         {silent(inserted), silent(notVerified)}},
        {"an exhausted task recovers nothing",
         workflow(false, true),
         {silent(inserted), silent(insertedInThe), silent(notVerified)}},
    };
    for (const auto& c : cases) EXPECT_EQ(Reports::externalDelivery(records, c.workflow), c.expected) << c.name;

    test::CategoryLog log("com.quillmere.app.voice");
    (void)Reports::externalDelivery({unboundEditor}, workflow(false, false));
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("deferred unbound-editor receipt during owned Computer Use recovery")});
}

TEST(LiveOutcomeReports, ScreenControl) {
    const auto success = [](const QString& title, const QString& message) {
        return told(title, message, toast(ToastStyle::success));
    };
    const auto warning = [](const QString& title, const QString& message) {
        return told(title, message, toast(ToastStyle::warning));
    };
    const auto pressed = [](const char* status, const QJsonValue& count, bool complete, const QJsonObject& more = {}) {
        return with({{QStringLiteral("status"), QString::fromLatin1(status)},
                     {QStringLiteral("verified"), true},
                     {QStringLiteral("app"), QStringLiteral("Music")},
                     {QStringLiteral("control"), QStringLiteral("Play")},
                     {QStringLiteral("controls_pressed"), count},
                     {QStringLiteral("sequence_complete"), complete}},
                    more);
    };
    const LocalReceiptNotice played = success(QStringLiteral("Control action verified"),
                                              QStringLiteral("Quillmere pressed Play in Music and observed the "
                                                             "window change."));
    const LocalReceiptNotice uncertain =
        warning(QStringLiteral("Control action uncertain"),
                QStringLiteral("The exact Play control was addressed in Music, but Quillmere could not verify a "
                               "visible change and will not claim success."));
    const auto interrupted = [&](const QString& steps) {
        return warning(QStringLiteral("Control workflow interrupted"),
                       QStringLiteral("Quillmere verified ") + steps +
                           QStringLiteral(" in Music, then stopped the remaining workflow. The partial state is still "
                                          "visible and no automatic retry will run."));
    };
    const LocalReceiptNotice notPressed =
        warning(QStringLiteral("Control was not pressed"),
                QStringLiteral("Quillmere could not verify the exact visible control, so no action is claimed."));
    const struct {
        const char* name;
        QJsonObject result;
        LocalReceiptNotice expected;
    } cases[] = {
        {"a complete workflow of three", pressed("succeeded", 3, true),
         success(QStringLiteral("Control workflow verified"),
                 QStringLiteral("Quillmere pressed 3 controls in Music and observed the window change after every "
                                "step."))},
        {"one press", pressed("succeeded", 1, true), played},
        {"several presses, the sequence unfinished", pressed("Succeeded", 3, false), played},
        {"the clicked control, when no control is named",
         with(pressed("succeeded", 1, true),
              {{QStringLiteral("control"), QJsonValue()}, {QStringLiteral("clicked"), QStringLiteral("Pause")}}),
         success(QStringLiteral("Control action verified"),
                 QStringLiteral("Quillmere pressed Pause in Music and observed the window change."))},
        {"the default names",
         {{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), true}},
         success(QStringLiteral("Control action verified"),
                 QStringLiteral("Quillmere pressed the selected control in the app and observed the window change."))},
        {"succeeded but not verified is not pressed",
         pressed("succeeded", 1, true, {{QStringLiteral("verified"), false}}), notPressed},
        {"doubt over a complete sequence", pressed("uncertain", 3, true), uncertain},
        {"doubt before any press", pressed("uncertain", 0, false), uncertain},
        {"doubt after one step", pressed("uncertain", 1, false), interrupted(QStringLiteral("1 completed step"))},
        {"doubt after two steps", pressed("uncertain", 2, false), interrupted(QStringLiteral("2 completed steps"))},
        {"a failure quotes its error, cleaned",
         pressed("failed", 0, false, {{QStringLiteral("error"), QStringLiteral("Play is \u202Edisabled\u200B.")}}),
         warning(QStringLiteral("Control was not pressed"), QStringLiteral("Play is disabled."))},
        {"a blank error is no error", pressed("failed", 0, false, {{QStringLiteral("error"), QStringLiteral(" ")}}),
         notPressed},
        {"no status", {}, notPressed},
    };
    for (const auto& c : cases) EXPECT_EQ(Reports::screenControl(c.result), c.expected) << c.name;
}

TEST(LiveOutcomeReports, TerminalDelivery) {
    const auto success = [](const QString& title, const QString& message) {
        return told(title, message, toast(ToastStyle::success));
    };
    const auto warning = [](const QString& title, const QString& message) {
        return told(title, message, toast(ToastStyle::warning));
    };
    const auto sent = [](const QJsonObject& result) {
        return entry(QStringLiteral("send_prompt"),
                     with({{QStringLiteral("delivered_to"), QStringLiteral("api")}}, result));
    };
    const auto failure = [&](const QString& code, const QJsonObject& more = {}) {
        return sent(
            with({{QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("failure_code"), code}}, more));
    };
    const auto queued = [&](const char* deliveryState, const char* runtimeState = "starting") {
        return sent({{QStringLiteral("status"), QStringLiteral("succeeded")},
                     {QStringLiteral("delivery_state"), QString::fromLatin1(deliveryState)},
                     {QStringLiteral("state"), QString::fromLatin1(runtimeState)}});
    };
    const QJsonObject detail{{QStringLiteral("user_message"), QStringLiteral("the composer is busy")}};
    const struct {
        const char* name;
        QList<ToolResponseRecord> records;
        QList<LocalReceiptNotice> expected;
    } cases[] = {
        {"submitted, typed and written",
         {sent(succeededVerified),
          entry(QStringLiteral("append_terminal_prompt"),
                with(succeededVerified, {{QStringLiteral("delivered_to"), QStringLiteral("api")},
                                         {QStringLiteral("delivery_state"), QStringLiteral("draft_without_submit")}})),
          sent(with(succeededVerified, {{QStringLiteral("delivery_state"),
                                         QStringLiteral("immediate_live_agent_input_written_without_return")}}))},
         {success(QStringLiteral("Sent to api"), QStringLiteral("The prompt and Return were written to api.")),
          success(QStringLiteral("Typed into api"), QStringLiteral("The text is in api's input without Return.")),
          success(QStringLiteral("Typed into api"), QStringLiteral("The text is in api's input without Return."))}},
        {"queued and blocked by setup, prompt and draft",
         {queued("queued_until_verified_main_prompt"), queued("queued_draft_until_verified_main_prompt"),
          queued("queued_until_verified_main_prompt", "NEEDS_ATTENTION"),
          queued("queued_draft_until_verified_main_prompt", "needs_attention")},
         {warning(QStringLiteral("Waiting for api"),
                  QStringLiteral("The prompt will be sent as soon as api finishes starting.")),
          warning(QStringLiteral("Waiting for api"),
                  QStringLiteral("The text will be typed as soon as api finishes starting.")),
          warning(QStringLiteral("api needs setup first"),
                  QStringLiteral("Finish the sign-in or terms step in api. The prompt is kept and will be sent right "
                                 "after.")),
          warning(QStringLiteral("api needs setup first"),
                  QStringLiteral("Finish the sign-in or terms step in api. The text is kept and will be typed right "
                                 "after."))}},
        {"the queued terminal, when none was written to",
         {entry(QStringLiteral("submit_terminal_prompt"), {{QStringLiteral("status"), QStringLiteral("pending")},
                                                           {QStringLiteral("queued_for"), QStringLiteral("web")}}),
          entry(QStringLiteral("send_prompt"), {{QStringLiteral("status"), QStringLiteral("pending")}})},
         {warning(QStringLiteral("Waiting for web"),
                  QStringLiteral("The prompt will be sent as soon as web finishes starting.")),
          warning(QStringLiteral("Waiting for the selected terminal"),
                  QStringLiteral("The prompt will be sent as soon as the selected terminal finishes starting."))}},
        {"failures without a detail",
         {failure(QStringLiteral("payload_boundary_missing")), failure(QStringLiteral("terminal_inject_rejected")),
          failure(QStringLiteral("terminal_retry_already_consumed")), failure(QStringLiteral("authorization_denied")),
          failure(QStringLiteral("disk_full"))},
         {warning(QStringLiteral("Didn't catch the prompt"),
                  QStringLiteral("I couldn't tell what to send to api. Say it once more.")),
          warning(QStringLiteral("Couldn't type into api"), QStringLiteral("api's input could not be reached.")),
          warning(QStringLiteral("Nothing to retry for api"),
                  QStringLiteral("I couldn't find an earlier prompt for api. Say what you want sent.")),
          warning(QStringLiteral("Couldn't send to api"),
                  QStringLiteral("I couldn't tell which agent you meant. Name the agent and say it again.")),
          warning(QStringLiteral("Couldn't send to api"), QStringLiteral("Writing to api failed."))}},
        {"failures with a detail",
         {failure(QStringLiteral("terminal_data_plane_unbound"), detail),
          failure(QStringLiteral("terminal_composer_transient"), detail),
          failure(QStringLiteral("terminal_retry_payload_unavailable"), detail),
          failure(QStringLiteral("confirmation_surface_mismatch"), detail),
          sent(with(succeededVerified, {{QStringLiteral("error"), QStringLiteral("the composer is busy")}}))},
         {warning(QStringLiteral("Didn't catch the prompt"),
                  QStringLiteral("Couldn't send to api: the composer is busy")),
          warning(QStringLiteral("Couldn't type into api"),
                  QStringLiteral("Couldn't send to api: the composer is busy")),
          warning(QStringLiteral("Nothing to retry for api"),
                  QStringLiteral("I couldn't find an earlier prompt for api. Say what you want sent.")),
          warning(QStringLiteral("Couldn't send to api"), QStringLiteral("the composer is busy")),
          warning(QStringLiteral("Couldn't send to api"), QStringLiteral("the composer is busy"))}},
        {"a failure names its card by title, since nothing waits there",
         {entry(QStringLiteral("send_prompt"),
                {{QStringLiteral("status"), QStringLiteral("failed")},
                 {QStringLiteral("failure_code"), QStringLiteral("terminal_agent_exited")},
                 {QStringLiteral("state"), QStringLiteral("exited")},
                 {QStringLiteral("title"), QStringLiteral("Iris")},
                 {QStringLiteral("user_message"),
                  QStringLiteral("Gemini CLI in Iris exited. Say \"reset Iris\" to start it again in a new chat.")}})},
         {warning(QStringLiteral("Couldn't send to Iris"),
                  QStringLiteral("Gemini CLI in Iris exited. Say \"reset Iris\" to start it again in a new chat."))}},
        {"a doubt, and results that are silent",
         {sent({{QStringLiteral("status"), QStringLiteral("Cancelled")}}),
          sent({{QStringLiteral("status"), QStringLiteral("succeeded")}}),
          entry(QStringLiteral("read_terminal"), {{QStringLiteral("status"), QStringLiteral("failed")}})},
         {warning(QStringLiteral("Check api"),
                  QStringLiteral("The text may be in api without Return. Take a look before sending again."))}},
        {"the terminal's name is cleaned, in the title too",
         {entry(QStringLiteral("retry_terminal_delivery"),
                with(succeededVerified, {{QStringLiteral("delivered_to"), QStringLiteral("a\u202Epi\u200B\n")}}))},
         {success(QStringLiteral("Sent to api"), QStringLiteral("The prompt and Return were written to api."))}},
    };
    for (const auto& c : cases) {
        TerminalReceiptKeys shown;
        TerminalReports::DeliveryReport report = TerminalReports::delivery(c.records, shown, 1, true);
        for (LocalReceiptNotice& notice : report.notices) {
            EXPECT_EQ(notice.suppresses, LocalReplySuppression::directTerminalPrompt) << c.name;
            EXPECT_TRUE(notice.armsSuppressionTail) << c.name;
            notice.suppresses.reset();
        }
        EXPECT_EQ(report.notices, c.expected) << c.name;
        EXPECT_EQ(report.anyNotice, !c.expected.isEmpty()) << c.name;
    }
}

TEST(LiveOutcomeReports, ATerminalDeliveryIsToldOncePerTurn) {
    const auto sent = [](const QString& terminal, const QJsonObject& more = {}) {
        return entry(QStringLiteral("send_prompt"),
                     with(succeededVerified, with({{QStringLiteral("delivered_to"), terminal}}, more)));
    };
    const auto titles = [](const TerminalReports::DeliveryReport& report) {
        QStringList out;
        for (const LocalReceiptNotice& notice : report.notices) out.append(notice.title);
        return out;
    };
    TerminalReceiptKeys shown;
    // A duplicate the local path already answered is still told when it was not told here.
    const auto first = TerminalReports::delivery(
        {sent(QStringLiteral("api"), {{QStringLiteral("deduplicated"), true}}), sent(QStringLiteral("web"))}, shown, 7,
        true);
    EXPECT_EQ(titles(first), (QStringList{QStringLiteral("Sent to api"), QStringLiteral("Sent to web")}));
    // The model's prompt answered from a local status read wrote to no terminal: nothing is told.
    const auto statusRead = TerminalReports::delivery(
        {entry(QStringLiteral("send_prompt"), with(succeededVerified, {{QStringLiteral("deduplicated"), true},
                                                                       {QStringLiteral("readiness_summary"), true}}))},
        shown, 7, true);
    EXPECT_TRUE(statusRead.notices.isEmpty());
    EXPECT_FALSE(statusRead.anyNotice);

    // The same tool, terminal and outcome in the same turn is not told again, yet counts.
    const auto repeat = TerminalReports::delivery({sent(QStringLiteral("api"))}, shown, 7, true);
    EXPECT_TRUE(repeat.notices.isEmpty());
    EXPECT_TRUE(repeat.anyNotice);

    // Another outcome or another tool for the same terminal is new.
    const auto other = TerminalReports::delivery(
        {entry(QStringLiteral("send_prompt"), {{QStringLiteral("status"), QStringLiteral("uncertain")},
                                               {QStringLiteral("delivered_to"), QStringLiteral("api")}}),
         entry(QStringLiteral("retry_terminal_delivery"),
               with(succeededVerified, {{QStringLiteral("delivered_to"), QStringLiteral("api")}}))},
        shown, 7, true);
    EXPECT_EQ(titles(other), (QStringList{QStringLiteral("Check api"), QStringLiteral("Sent to api")}));

    // A new turn tells it again; told by the local path, it arms no receipt tail.
    const auto next = TerminalReports::delivery({sent(QStringLiteral("api"))}, shown, 8, false);
    ASSERT_EQ(titles(next), QStringList{QStringLiteral("Sent to api")});
    EXPECT_FALSE(next.notices.front().armsSuppressionTail);
    EXPECT_EQ(next.notices.front().suppresses, LocalReplySuppression::directTerminalPrompt);
    EXPECT_EQ(shown.epoch, 8u);
    EXPECT_EQ(shown.keys.size(), 1);

    const auto silent = TerminalReports::delivery(
        {sent(QStringLiteral("api"), {{QStringLiteral("status"), QStringLiteral("partial")}})}, shown, 8, true);
    EXPECT_FALSE(silent.anyNotice);
}

TEST(LiveOutcomeReports, ALongTerminalFailureIsCutAfter180Characters) {
    TerminalReceiptKeys shown;
    const auto report = TerminalReports::delivery(
        {entry(QStringLiteral("send_prompt"),
               {{QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("error"), QString(181, u'x')}})},
        shown, 1, true);
    ASSERT_EQ(report.notices.size(), 1);
    EXPECT_EQ(report.notices.front().title, QStringLiteral("Couldn't send to the selected terminal"));
    EXPECT_EQ(report.notices.front().message, QString(180, u'x') + QStringLiteral("\u2026"));
}

TEST(LiveOutcomeReports, TerminalRead) {
    const auto read = [](const QJsonObject& more) {
        return entry(QStringLiteral("read_terminal"),
                     with(succeededVerified, with({{QStringLiteral("terminal"), QStringLiteral("api")}}, more)));
    };
    const auto state = [&](const char* taskState) {
        return read({{QStringLiteral("task_state"), QString::fromLatin1(taskState)}});
    };
    const LocalReceiptNotice working =
        told(QStringLiteral("Agent is still working"),
             QStringLiteral("api is still processing its latest tracked prompt. No completion is claimed."),
             toast(ToastStyle::info));
    const LocalReceiptNotice ready =
        told(QStringLiteral("Agent is ready"),
             QStringLiteral("api is at a verified empty main prompt and has no tracked Quillmere task."),
             toast(ToastStyle::info));
    const LocalReceiptNotice unverified =
        told(QStringLiteral("Agent status wasn't verified"),
             QStringLiteral("Quillmere could not bind a current tracked lifecycle state to that terminal read."),
             toast(ToastStyle::warning));
    const auto workingOn = [&](const QString& work) {
        LocalReceiptNotice notice = working;
        notice.message += QStringLiteral(" Its latest task: ") + work;
        return notice;
    };
    expectReports(
        &TerminalReports::read,
        {
            {"each task state",
             {state("delivered"), state("Running"), state("waiting_for_user"), state("completed"), state("failed"),
              state("none"), read({}), state("stalled")},
             {working, working,
              told(QStringLiteral("Agent needs attention"),
                   QStringLiteral("api is waiting for user input, approval, sign-in, or another visible setup step."),
                   toast(ToastStyle::warning)),
              told(QStringLiteral("Agent task completed"),
                   QStringLiteral("Quillmere's local task tracker observed api return to a verified ready prompt "
                                  "after producing output."),
                   toast(ToastStyle::success)),
              told(QStringLiteral("Agent task failed"),
                   QStringLiteral("Quillmere's local task tracker observed a failed latest task in api."),
                   toast(ToastStyle::warning)),
              ready, ready, unverified}},
            {"unverified: an error, no status, another status, verified false",
             {read({{QStringLiteral("error"), QStringLiteral("x")}}), read({{QStringLiteral("status"), QJsonValue()}}),
              read({{QStringLiteral("status"), QStringLiteral("partial")}}),
              read({{QStringLiteral("verified"), false}})},
             {unverified, unverified, unverified, unverified}},
            {"the latest task, cleaned and cut at 400 characters",
             {read({{QStringLiteral("task_state"), QStringLiteral("delivered")},
                    {QStringLiteral("working_on"), QStringLiteral("fix \u202Ethe\u200B tests\x1b")}}),
              read({{QStringLiteral("task_state"), QStringLiteral("running")},
                    {QStringLiteral("working_on"), QString(401, u'w')}}),
              read({{QStringLiteral("task_state"), QStringLiteral("running")},
                    {QStringLiteral("working_on"), QStringLiteral(" \u200B\n")}})},
             {workingOn(QStringLiteral("fix the tests")), workingOn(QString(400, u'w')), working}},
            {"the latest task only when verified",
             {entry(QStringLiteral("read_terminal"), {{QStringLiteral("status"), QStringLiteral("succeeded")},
                                                      {QStringLiteral("terminal"), QStringLiteral("api")},
                                                      {QStringLiteral("working_on"), QStringLiteral("tests")}})},
             {unverified}},
            {"the terminal's name, missing or cleaned",
             {entry(QStringLiteral("read_terminal"), succeededVerified),
              read({{QStringLiteral("terminal"), QStringLiteral("a\u202Epi\u200B")}})},
             {told(QStringLiteral("Agent is ready"),
                   QStringLiteral("the selected terminal is at a verified empty main prompt and has no tracked "
                                  "Quillmere task."),
                   toast(ToastStyle::info)),
              ready}},
            {"a duplicate, a resolved tool, and another tool",
             {read({{QStringLiteral("deduplicated"), true}}),
              entry(QStringLiteral("terminal_tool"),
                    with(succeededVerified, {{GateKeys::kLocalReceiptTool, QStringLiteral("read_terminal")},
                                             {QStringLiteral("terminal"), QStringLiteral("api")}})),
              entry(QStringLiteral("agent_work_status"), succeededVerified)},
             {ready}},
        });
}

TEST(LiveOutcomeReports, TerminalControl) {
    const auto success = [](const QString& title, const QString& message, ToastStyle style = ToastStyle::success) {
        return told(title, message, toast(style));
    };
    const auto closing = [](const QJsonObject& more) {
        return entry(QStringLiteral("close_all_terminals"), with(succeededVerified, more));
    };
    const auto closed = [&](const QString& title, const QString& count) {
        return success(title, QStringLiteral("Quillmere verified that ") + count +
                                  QStringLiteral(" removed from the active canvas."));
    };
    const auto nothingOpen = [&](const QString& title) {
        return success(title,
                       QStringLiteral("The requested Quillmere canvas scope was already clear. Nothing was removed."),
                       ToastStyle::info);
    };
    const QString focus = QStringLiteral("focus_terminal");
    const LocalReceiptNotice uncertain =
        told(QStringLiteral("Terminal canvas result is uncertain"),
             QStringLiteral("Inspect the active Quillmere canvas before repeating the request."),
             toast(ToastStyle::warning));
    const auto failed = [](const QString& title) {
        return told(title, QStringLiteral("Quillmere did not verify the requested terminal canvas change."),
                    toast(ToastStyle::warning));
    };
    const QJsonObject terminals{{QStringLiteral("scope"), QStringLiteral("terminals")}};
    const Case cases[] = {
        {"a focus, an exit, and a focus naming no panel",
         {entry(focus, with(succeededVerified, {{QStringLiteral("focused"), QStringLiteral("a\u202Epi")}})),
          entry(focus, with(succeededVerified, {{QStringLiteral("focus"), QStringLiteral("Exited")}})),
          entry(focus, succeededVerified)},
         {success(QStringLiteral("Terminal focus verified"),
                  QStringLiteral("api is the focused Quillmere canvas panel.")),
          success(QStringLiteral("Terminal focus exited"),
                  QStringLiteral("The Quillmere canvas returned to its unfocused view.")),
          uncertain}},
        {"one panel and two",
         {closing(with(terminals, {{QStringLiteral("closed_count"), 1}})),
          closing(with(terminals, {{QStringLiteral("closed_count"), 2}}))},
         {closed(QStringLiteral("Terminal panels closed"), QStringLiteral("1 requested terminal panel was")),
          closed(QStringLiteral("Terminal panels closed"), QStringLiteral("2 requested terminal panels were"))}},
        {"coding agents, one agent, and a committed close that counts nothing",
         {closing({{QStringLiteral("closed_count"), 3}}),
          closing({{QStringLiteral("closed_count"), 1}, {QStringLiteral("agent"), QStringLiteral("claude")}}),
          closing({{QStringLiteral("closed_count"), -4},
                   {QStringLiteral("effect_committed"), true},
                   {QStringLiteral("scope"), QStringLiteral("Terminals")}})},
         {closed(QStringLiteral("Coding-agent panels closed"), QStringLiteral("3 requested coding-agent panels were")),
          closed(QStringLiteral("Claude Code panels closed"), QStringLiteral("1 requested Claude Code panel was")),
          closed(QStringLiteral("Coding-agent panels closed"),
                 QStringLiteral("0 requested coding-agent panels were"))}},
        {"nothing open",
         {closing(terminals), closing({{QStringLiteral("closed_count"), 0}}),
          closing({{QStringLiteral("agent"), QStringLiteral("Codex")}}),
          closing({{QStringLiteral("agent"), QStringLiteral("no such agent")}})},
         {nothingOpen(QStringLiteral("No terminal panels were open")),
          nothingOpen(QStringLiteral("No coding-agent panels were open")),
          nothingOpen(QStringLiteral("No Codex panels were open")),
          nothingOpen(QStringLiteral("No coding-agent panels were open"))}},
        {"failures",
         {entry(focus, {{QStringLiteral("status"), QStringLiteral("Denied")}}),
          entry(QStringLiteral("close_all_terminals"),
                with(succeededVerified, {{QStringLiteral("error"), QStringLiteral("x")}})),
          entry(QStringLiteral("close_all_terminals"), {{QStringLiteral("status"), QStringLiteral("cancelled")}})},
         {failed(QStringLiteral("Terminal focus failed")), failed(QStringLiteral("Terminal panels were not closed")),
          failed(QStringLiteral("Terminal panels were not closed"))}},
        {"doubts",
         {entry(focus, {{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), false}}),
          entry(focus, {{QStringLiteral("status"), QStringLiteral("pending")}}),
          entry(QStringLiteral("close_all_terminals"), {{QStringLiteral("status"), QStringLiteral("uncertain")}})},
         {uncertain, uncertain, uncertain}},
        {"silent: no verified, another status, a duplicate, another tool",
         {entry(focus, {{QStringLiteral("status"), QStringLiteral("succeeded")}}),
          entry(focus, {{QStringLiteral("status"), QStringLiteral("partial")}, {QStringLiteral("verified"), true}}),
          closing({{QStringLiteral("deduplicated"), true}}),
          entry(QStringLiteral("close_node"), {{QStringLiteral("status"), QStringLiteral("failed")}})},
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalReports::control(c.records, true), c.expected) << c.name;

    LocalReceiptNotice silent = failed(QStringLiteral("Terminal focus failed"));
    silent.speak = false;
    EXPECT_EQ(TerminalReports::control({entry(focus, {{QStringLiteral("status"), QStringLiteral("failed")}})}, false),
              QList{silent});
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
    for (const auto& c : cases) EXPECT_EQ(TerminalReports::deliveryFailureDetail(c.result), c.expected) << c.name;
}

}  // namespace
}  // namespace live_outcome_reports_tests
}  // namespace qm
