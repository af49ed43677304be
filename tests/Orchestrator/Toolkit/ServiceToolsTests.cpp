#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>

#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/ServiceTools.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm::servicetoolstests {

namespace {

class ServiceToolsTest : public ::testing::Test {
protected:
    ToolRouter::Services services() {
        ToolRouter::Services s;
        s.toolkit.openWithDefaultHandler = [this](QUrl address) -> QCoro::Task<bool> {
            opened.append(address.toString(QUrl::FullyEncoded));
            co_return handlerAccepts;
        };
        return s;
    }

    QJsonObject route(ToolName tool, const QJsonObject& args) {
        return QCoro::waitFor(router.route(tool, args, {}, std::make_shared<EffectCancellationToken>()));
    }

    QStringList opened;
    bool handlerAccepts = true;
    ToolRouter router{services()};
};

QJsonObject unavailable(const char* service) { return DesktopToolkit::unavailableService(QString::fromUtf8(service)); }

TEST_F(ServiceToolsTest, ServicesWithoutAStandInAnswerTheirMissingArgumentFirstThenUnavailable) {
    struct Case {
        ToolName tool;
        QJsonObject args;
        QJsonObject expected;
    };
    const QJsonObject noTitle{{"title", 3}};
    const Case cases[] = {
        {ToolName::checkEmail, {{"count", 50}}, unavailable("Mail's inbox")},
        {ToolName::sendImessage, {{"recipient", "Ann"}}, {{"error", "I need a recipient and the message text."}}},
        {ToolName::sendImessage, {{"recipient", "Ann"}, {"text", "hi"}}, unavailable("iMessage")},
        {ToolName::findContact, {}, {{"error", "Whose contact?"}}},
        {ToolName::findContact, {{"name", "Ann"}}, unavailable("Contacts")},
        {ToolName::placeCall, {{"target", "   "}}, {{"error", "Who should I call?"}}},
        {ToolName::placeCall, {{"target", "+1 555 0100"}}, unavailable("FaceTime")},
        {ToolName::createReminder, noTitle, {{"error", "What should the reminder say?"}}},
        {ToolName::createReminder, {{"title", "Milk"}, {"due", "tomorrow"}}, unavailable("Reminders")},
        {ToolName::createNote, {{"body", "Ideas"}}, {{"error", "I need a title and the note content."}}},
        {ToolName::createNote, {{"title", "Ideas"}}, unavailable("Notes")},
        {ToolName::createNote, {{"title", "Ideas"}, {"body", ""}}, unavailable("Notes")},
        {ToolName::searchNotes, {}, {{"error", "Search notes for what?"}}},
        {ToolName::searchNotes, {{"query", "trip"}}, unavailable("Notes")},
        {ToolName::createCalendarEvent,
         {{"start", "2026-07-05T14:00"}},
         {{"error", "I need a title and a start time."}}},
        {ToolName::createCalendarEvent, {{"title", "Lunch"}, {"start", "2026-07-05T14:00"}}, unavailable("Calendar")},
        {ToolName::todaySchedule, {}, unavailable("Calendar")},
        {ToolName::listShortcuts, {}, unavailable("Shortcuts")},
        {ToolName::runShortcut, {}, {{"error", "Which shortcut?"}}},
        {ToolName::runShortcut, {{"name", "Focus"}}, unavailable("Shortcuts")},
        {ToolName::composeEmail,
         {{"to", "a@example.org"}, {"subject", "Hi"}},
         {{"error", "I need a recipient, subject, and body."}}},
        {ToolName::composeEmail,
         {{"to", "a@example.org"}, {"subject", "Hi"}, {"body", "x"}, {"send", true}},
         unavailable("Sending mail")},
        {ToolName::externalBrowser, {{"action", "list_tabs"}}, unavailable("Reading another browser's tabs")},
        {ToolName::externalBrowser, {{"action", "Current_Page"}}, unavailable("Reading another browser's tabs")},
        {ToolName::externalBrowser, {{"action", "close_matching"}}, {{"error", "Close tabs matching what?"}}},
        {ToolName::externalBrowser,
         {{"action", "close_matching"}, {"match", "news"}},
         unavailable("Closing another browser's tabs")},
        {ToolName::externalBrowser, {{"action", "reboot"}}, {{"error", "Unknown browser action reboot."}}},
        {ToolName::externalBrowser, {{"action", "open_tab"}}, {{"error", "Which URL?"}}},
        {ToolName::externalBrowser,
         {{"action", "open_tab"}, {"url", "example.org"}, {"browser", "safari"}},
         unavailable("Choosing the browser")},
        {ToolName::externalBrowser,
         {{"action", "open_tab"}, {"url", "ftp://example.org/x"}},
         {{"error", "External browser tab automation accepts only http(s) URLs."}}},
        {ToolName::externalBrowser,
         {{"action", "open_tab"}, {"url", "javascript:alert(1)"}},
         {{"error", "External browser tab automation accepts only http(s) URLs."}}},
        {ToolName::openMaps, {{"query", " \t "}}, {{"error", "Where to?"}}},
        {ToolName::openMaps, {{"query", 4}}, {{"error", "Where to?"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route(c.tool, c.args), c.expected)
            << wireName(c.tool).toStdString() << " " << QJsonDocument(c.args).toJson().toStdString();
    }
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ServiceToolsTest, PagesMapsAndDraftsGoToTheDefaultHandlerAndArePending) {
    struct Case {
        ToolName tool;
        QJsonObject args;
        QString address;
        QString note;
    };
    const Case cases[] = {
        {ToolName::externalBrowser,
         {{"action", "open_tab"}, {"url", "example.org/a%20b"}, {"browser", "Auto"}},
         "https://example.org/a%20b",
         "The default browser accepted the page request, but the new tab's address has not been read back."},
        {ToolName::openMaps,
         {{"query", "Main Street"}, {"directions", true}},
         "https://www.openstreetmap.org/directions?to=Main%20Street",
         "The browser accepted the directions request for Main Street, but the route has not been read back."},
        {ToolName::openMaps,
         {{"query", "caf\u00e9 & bar"}},
         "https://www.openstreetmap.org/search?query=caf%C3%A9%20%26%20bar",
         "The browser accepted the map search for caf\u00e9 & bar, but the result has not been read back."},
        {ToolName::composeEmail,
         {{"to", "ann@example.org"}, {"subject", "Say \"hi\" & go"}, {"body", "line one\nline two"}},
         "mailto:ann@example.org?subject=Say%20%22hi%22%20%26%20go&body=line%20one%0Aline%20two",
         "The mail app accepted the draft for the user to review and send; it has not been read back."},
    };
    for (const Case& c : cases) {
        opened.clear();
        const QJsonObject result = route(c.tool, c.args);
        EXPECT_EQ(result.value("status").toString(), "pending") << c.address.toStdString();
        EXPECT_FALSE(result.value("verified").toBool(true));
        EXPECT_EQ(result.value("note").toString(), c.note);
        EXPECT_EQ(opened, QStringList{c.address});
    }

    handlerAccepts = false;
    EXPECT_EQ(route(ToolName::openMaps, {{"query", "Oslo"}}),
              (QJsonObject{{"error", "This computer could not open the map page."}}));
    EXPECT_EQ(route(ToolName::externalBrowser, {{"action", "open_tab"}, {"url", "https://example.org"}}),
              (QJsonObject{{"error", "The default browser did not accept the page."}}));
}

TEST_F(ServiceToolsTest, OnlyOnePlainRecipientBecomesADraftAndACancelOpensNothing) {
    const QStringList recipients{"-oProxyCommand=x@example.org",
                                 "ann@example.org?cc=eve@example.org",
                                 "ann@example.org, eve@example.org",
                                 "ann",
                                 "ann@",
                                 "a@b@c",
                                 QString::fromUtf8("ann\0@x.org", 10)};
    for (const QString& to : recipients) {
        EXPECT_EQ(route(ToolName::composeEmail, {{"to", to}, {"subject", "s"}, {"body", "b"}}),
                  (QJsonObject{{"error", "The recipient must be one email address."}}))
            << to.toStdString();
    }
    EXPECT_TRUE(opened.isEmpty());

    ServiceTools tools(router.toolkit());
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    EXPECT_EQ(QCoro::waitFor(tools.openMaps("Oslo", false, cancelled)), DesktopToolkit::cancelledBeforeEffect());
    EXPECT_EQ(QCoro::waitFor(tools.externalBrowser("open_tab", "example.org", {}, {}, cancelled)),
              DesktopToolkit::cancelledBeforeEffect());
    EXPECT_EQ(QCoro::waitFor(tools.composeEmail("ann@example.org", "s", "b", false, cancelled)),
              DesktopToolkit::cancelledBeforeEffect());
    EXPECT_TRUE(opened.isEmpty());
}

}  // namespace

}  // namespace qm::servicetoolstests
