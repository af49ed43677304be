#include <gtest/gtest.h>

#include <ctime>

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <QTimeZone>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/EffectAuthorization.h"

namespace qm::IntentAuthority::effectSystemTest {

namespace {

using test::authority::show;

// Wednesday 4 March 2026, 10:00 UTC.
const QDateTime kNow(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());

struct Case {
    const char* tool;
    QJsonObject args;
    const char* intent;
    bool semantic;
    bool authorised;
};

void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(explicitlyAuthorizesEffect(c.tool, c.args, QString::fromUtf8(c.intent), {}, false, c.semantic, kNow),
                  c.authorised)
            << c.tool << " " << show(c.args) << " / \"" << c.intent << "\"" << (c.semantic ? " (semantic)" : "");
}

}  // namespace

// Spoken dates are read in the system time zone; pin it so "tomorrow at 3 pm" is one moment.
class EffectAuthorizationSystemDates : public ::testing::Test {
protected:
    void SetUp() override {
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        m_zone = qgetenv("TZ");
        qputenv("TZ", "UTC");
        ::tzset();
        if (QTimeZone::systemTimeZone().offsetFromUtc(kNow) != 0) GTEST_SKIP() << "the time zone could not be pinned";
    }
    void TearDown() override {
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadZone = false;
    QByteArray m_zone;
};

TEST(EffectAuthorizationSystem, PlayMediaNeedsAPlayVerbAndTheSpokenIdentity) {
    const QJsonObject jazz{{"query", "jazz"}, {"title", "jazz"}};
    const QJsonObject blueRiver{
        {"query", "Blue River by North Lanterns"}, {"title", "Blue River"}, {"artist", "North Lanterns"}};
    const auto with = [&](const char* key, const char* value) {
        QJsonObject args = blueRiver;
        args.insert(QLatin1String(key), QLatin1String(value));
        return args;
    };
    expectAll({
        {"play_media", jazz, "jazz please", false, false},
        {"play_on_spotify", jazz, "some jazz on spotify", false, false},
        {"play_media", jazz, "put on jazz", false, true},
        {"play_media", jazz, "put on some jazz", false, false},
        {"play_on_spotify", blueRiver, "play blue river by north lanterns on spotify", false, true},
        {"play_on_spotify", blueRiver, "don't play blue river by north lanterns", false, false},
        {"play_on_spotify", with("query", "Blue River North Lanterns"), "play blue river by north lanterns", false,
         false},
        {"play_on_spotify", with("media_kind", "album"), "play the album blue river by north lanterns", false, true},
        {"play_on_spotify", with("media_kind", "ambiguous"), "play blue river by north lanterns", true, false},
        // A trusted plan still needs the title and artist to be the user's words.
        {"play_on_spotify", blueRiver, "something by them", true, false},
        {"play_on_spotify", blueRiver, "north lanterns, blue river", true, true},
    });
}

TEST(EffectAuthorizationSystem, OpenAppNeedsAnOpenVerbAndTheNameSpoken) {
    expectAll({
        {"open_app", {{"name", "Safari"}}, "open Safari", false, true},
        {"open_app", {{"name", "Safari"}}, "switch to safari please", false, true},
        {"open_app", {{"name", "Safari"}}, "bring up Safari", false, true},
        {"open_app", {{"name", "Safari"}}, "safari", false, false},
        {"open_app", {{"name", "Google Chrome"}}, "open Safari", false, false},
        {"open_app", {}, "open Safari", false, false},
        {"open_app", {{"name", "Notes"}}, "the thing we talked about", true, true},
        {"open_app", {{"name", "   "}}, "open it", true, false},
        {"open_app", {{"name", 3}}, "open 3", true, false},
    });
}

TEST(EffectAuthorizationSystem, WindowActionsVetoTheirOpposites) {
    expectAll({
        {"manage_window", {{"action", "minimize"}, {"app", "Safari"}}, "minimize Safari", false, true},
        {"manage_window", {{"action", "minimize"}}, "minimize the window", false, true},
        {"manage_window", {{"action", "minimize"}, {"app", "Safari"}}, "minimize Chrome", false, false},
        {"manage_window", {{"action", "minimize"}}, "unminimize or minimize the window", false, false},
        {"manage_window", {{"action", "minimize"}}, "unminimize or minimize the window", true, true},
        {"manage_window", {{"action", "unminimize"}}, "restore window", false, true},
        {"manage_window", {{"action", "fullscreen"}}, "make it full screen", false, true},
        {"manage_window", {{"action", "fullscreen"}}, "exit full screen", false, false},
        {"manage_window", {{"action", "exit_fullscreen"}}, "exit full screen", false, true},
        {"manage_window", {{"action", "Left_Half"}}, "snap left", false, true},
        {"manage_window", {{"action", "right_half"}}, "snap left", false, false},
        {"manage_window", {{"action", "center"}}, "center the window", false, true},
        {"manage_window", {{"action", "center"}}, "center it", false, false},
        // Any action of the table under a plan; none outside it.
        {"manage_window", {{"action", "bottom_half"}}, "whatever", true, true},
        {"manage_window", {{"action", "shrink"}}, "shrink the window", true, false},
        {"manage_window", {}, "minimize", true, false},
    });
}

TEST(EffectAuthorizationSystem, AppActionsNeedTheirPhraseAndTheApplication) {
    expectAll({
        {"app_action", {{"action", "quit"}, {"name", "Safari"}}, "quit Safari", false, true},
        {"app_action", {{"action", "quit"}, {"name", "Safari"}}, "force quit Safari", false, false},
        {"app_action", {{"action", "force_quit"}, {"name", "Safari"}}, "force quit Safari", false, true},
        {"app_action", {{"action", "quit"}, {"name", "Safari"}}, "force quit Safari", true, true},
        {"app_action", {{"action", "hide"}, {"name", "Slack"}}, "hide Slack", false, true},
        {"app_action", {{"action", "show"}, {"name", "Slack"}}, "unhide slack", false, true},
        {"app_action", {{"action", "show"}, {"name", "Slack"}}, "bring back slack", false, true},
        {"app_action", {{"action", "quit"}, {"name", "Slack"}}, "quit Safari", false, false},
        // The name is required, also under a plan.
        {"app_action", {{"action", "quit"}}, "quit it", false, false},
        {"app_action", {{"action", "quit"}, {"name", " "}}, "quit it", true, false},
        {"app_action", {{"action", "quit"}, {"name", "Slack"}}, "anything", true, true},
        {"app_action", {{"action", "restart"}, {"name", "Slack"}}, "restart slack", true, false},
    });
}

TEST(EffectAuthorizationSystem, KeyChordsNeedTheirOwnWords) {
    expectAll({
        {"press_keys", {{"keys", "Command+S"}}, "save this", false, true},
        {"press_keys", {{"keys", "cmd+s"}}, "press command+s", false, true},
        {"press_keys", {{"keys", "cmd+s"}}, "undo that", false, false},
        {"press_keys", {{"keys", "cmd+shift+z"}}, "redo", false, true},
        {"press_keys", {{"keys", "cmd+z"}}, "redo", false, false},
        {"press_keys", {{"keys", "Command+C"}}, "copy it", false, true},
        {"press_keys", {{"keys", "cmd+v"}}, "press cmd+v", false, true},
        {"press_keys", {{"keys", "Esc"}}, "escape", false, true},
        {"press_keys", {{"keys", "escape"}}, "hit esc", false, true},
        // Any other chord is pressed only when named after "press", "hit" or
        // "keyboard shortcut".
        {"press_keys", {{"keys", "f5"}}, "press f5", false, true},
        {"press_keys", {{"keys", "F5"}}, "hit F5", false, true},
        {"press_keys", {{"keys", "f5"}}, "keyboard shortcut f5", false, true},
        {"press_keys", {{"keys", "f5"}}, "refresh with f5", false, false},
        {"press_keys", {{"keys", "f5"}}, "press f6", false, false},
        {"press_keys", {{"keys", "ctrl+command+f"}}, "press ctrl+command+f", false, true},
        {"press_keys", {{"keys", "ctrl+command+f"}}, "press ctrl+cmd+f", false, false},
        {"press_keys", {{"keys", "cmd+q"}}, "anything", true, true},
        {"press_keys", {{"keys", "  "}}, "press space", true, false},
        {"press_keys", {{"keys", 5}}, "press 5", true, false},
        {"press_keys", {}, "press save", true, false},
    });
}

TEST(EffectAuthorizationSystem, ResolvedMenuPathsNeedAPlanAndComputerControl) {
    const QJsonObject menu{{"keys", "cmd+s"}, {"_resolved_menu_path", QJsonArray{"File", "Save"}}};
    QJsonObject controlled = menu;
    controlled.insert("_resolved_computer_control", true);
    QJsonObject refused = menu;
    refused.insert("_resolved_computer_control", false);
    expectAll({
        {"press_keys", menu, "save this from the file menu", false, false},
        {"press_keys", controlled, "save this from the file menu", false, false},
        {"press_keys", controlled, "save", true, true},
        {"press_keys", menu, "save", true, false},
        {"press_keys", refused, "save", true, false},
    });
}

TEST(EffectAuthorizationSystem, ClipboardNeedsItsPhraseAndTheTextSpoken) {
    expectAll({
        {"set_clipboard", {{"text", "hello world"}}, "copy hello world", false, true},
        {"set_clipboard", {{"text", "hello"}}, "set clipboard to hello", false, true},
        {"set_clipboard", {{"text", "hello world"}}, "hello world", false, false},
        {"set_clipboard", {{"text", "hello world"}}, "hello world", true, true},
        {"set_clipboard", {{"text", "goodbye"}}, "copy hello", true, false},
        {"set_clipboard", {{"text", ""}}, "copy", true, false},
    });
}

TEST(EffectAuthorizationSystem, OpeningAndRevealingFiles) {
    const QJsonObject report{{"path", "~/Documents/report.pdf"}};
    QJsonObject reveal = report;
    reveal.insert("reveal", true);
    QJsonObject notRevealed = report;
    notRevealed.insert("reveal", "yes");
    expectAll({
        {"open_file", reveal, "reveal report.pdf", false, true},
        {"open_file", reveal, "open report.pdf in Finder", false, true},
        {"open_file", reveal, "open report.pdf", false, false},
        {"open_file", reveal, "open report.pdf", true, true},
        {"open_file", reveal, "report.pdf in finder", false, false},
        {"open_file", reveal, "report.pdf in finder", true, true},
        {"open_file", report, "open report.pdf", false, true},
        {"open_file", report, "launch report.pdf", false, true},
        {"open_file", report, "report.pdf", false, false},
        {"open_file", report, "report.pdf", true, true},
        {"open_file", notRevealed, "open report.pdf", false, true},
        {"open_file", report, "open notes.txt", true, false},
        {"open_file", {}, "open report.pdf", true, false},
    });
}

TEST(EffectAuthorizationSystem, VolumeNeedsTheLevelOrTheMuteSpoken) {
    expectAll({
        {"set_volume", {{"level", 30}}, "set the volume to 30", false, true},
        {"set_volume", {{"level", 30}}, "volume thirty", false, true},
        {"set_volume", {{"level", 30}}, "set it to 30", false, false},
        {"set_volume", {{"level", 30}}, "volume 40", false, false},
        {"set_volume", {{"level", 0}}, "sound level zero", false, true},
        {"set_volume", {{"level", 30}}, "anything", true, true},
        // Out of range or not a whole number: refused in every case.
        {"set_volume", {{"level", 150}}, "volume 150", false, false},
        {"set_volume", {{"level", 150}}, "volume 150", true, false},
        {"set_volume", {{"level", -1}}, "volume -1", true, false},
        {"set_volume", {{"level", 30.5}}, "volume 30.5", true, false},
        {"set_volume", {{"level", "30"}}, "volume 30", true, false},
        // A mute flag decides alone.
        {"set_volume", {{"mute", true}, {"level", 500}}, "mute", false, true},
        {"set_volume", {{"mute", true}}, "unmute", false, false},
        {"set_volume", {{"mute", false}}, "unmute", false, true},
        {"set_volume", {{"mute", false}}, "mute please", false, false},
        {"set_volume", {{"mute", false}}, "turn on the sound", false, true},
        {"set_volume", {{"mute", true}}, "anything", true, true},
    });
}

TEST(EffectAuthorizationSystem, MediaControlsMatchTheServiceNamed) {
    expectAll({
        {"media_control", {{"action", "pause"}}, "pause", false, true},
        {"media_control", {{"action", "pause"}, {"service", "spotify"}}, "pause spotify", false, true},
        {"media_control", {{"action", "pause"}}, "pause spotify", false, false},
        {"media_control", {{"action", "pause"}, {"service", "spotify"}}, "pause apple music", false, false},
        {"media_control", {{"action", "play"}, {"service", "Apple_Music"}}, "play apple music", false, true},
        {"media_control", {{"action", "pause"}, {"service", "spotify"}}, "pause spotify or apple music", false, false},
        {"media_control", {{"action", "pause"}}, "pause the youtube video", false, false},
        {"media_control", {{"action", "pause"}, {"service", "now_playing"}}, "pause the youtube video", false, true},
        {"media_control", {{"action", "pause"}, {"service", "now_playing"}}, "pause you tube", false, true},
        {"media_control", {{"action", "pause"}, {"service", "now_playing"}}, "pause youtube on spotify", false, false},
        {"media_control", {{"action", "pause"}, {"service", "vlc"}}, "pause", false, false},
        // A plan settles the service; the action must still be one of the set.
        {"media_control", {{"action", "pause"}, {"service", "vlc"}}, "pause", true, true},
        {"media_control", {{"action", "rewind"}}, "rewind", true, false},
    });
}

TEST(EffectAuthorizationSystem, MediaActionsVetoTheirNeighbours) {
    expectAll({
        {"media_control", {{"action", "play"}}, "play the next song", false, false},
        {"media_control", {{"action", "resume"}}, "resume", false, true},
        {"media_control", {{"action", "play"}}, "play pause", false, false},
        {"media_control", {{"action", "play_pause"}}, "play pause", false, true},
        {"media_control", {{"action", "pause"}}, "stop the music", false, true},
        {"media_control", {{"action", "pause"}}, "toggle playback", false, false},
        {"media_control", {{"action", "stop"}}, "stop", false, true},
        {"media_control", {{"action", "next"}}, "skip this song", false, true},
        {"media_control", {{"action", "previous"}}, "go back a track", false, true},
        {"media_control", {{"action", "previous"}}, "next", false, false},
        {"media_control", {{"action", "replay"}}, "play it again", false, true},
        {"media_control", {{"action", "restart"}}, "start over", false, true},
        {"media_control", {{"action", "Next"}}, "anything", true, true},
    });
}

TEST(EffectAuthorizationSystem, SystemControls) {
    expectAll({
        {"system_control", {{"action", "lock_screen"}}, "lock my mac", false, true},
        {"system_control", {{"action", "lock_screen"}}, "lock screen", false, true},
        {"system_control", {{"action", "lock_screen"}}, "lock the screen", false, true},
        {"system_control", {{"action", "lock_screen"}}, "lock the door", false, false},
        {"system_control", {{"action", "dark_mode_on"}}, "turn on dark mode", false, true},
        {"system_control", {{"action", "dark_mode_on"}}, "turn off dark mode", false, false},
        {"system_control", {{"action", "dark_mode_off"}}, "light mode please", false, true},
        {"system_control", {{"action", "dark_mode_toggle"}}, "switch dark mode", false, true},
        {"system_control", {{"action", "start_screensaver"}}, "start screensaver", false, true},
        // Sleeping the display: an explicit stop command counts too.
        {"system_control", {{"action", "sleep_display"}}, "put the display to sleep", false, true},
        {"system_control", {{"action", "sleep_display"}}, "go to sleep", false, true},
        {"system_control", {{"action", "sleep_display"}}, "let's call it a night", false, false},
        {"system_control", {{"action", "sleep_display"}}, "whatever", true, true},
        {"system_control", {{"action", "restart"}}, "restart", true, false},
        {"system_control", {{"action", "restart"}}, "restart", false, false},
        {"system_control", {}, "lock screen", true, false},
    });
}

TEST(EffectAuthorizationSystem, EmailNeedsRecipientSubjectAndBodySpoken) {
    const QJsonObject mail{
        {"to", "Alice Johnson"}, {"subject", "quarterly budget review"}, {"body", "the numbers are in"}};
    QJsonObject send = mail;
    send.insert("send", true);
    QJsonObject blankTo = mail;
    blankTo.insert("to", "  ");
    QJsonObject blankSubject = mail;
    blankSubject.insert("subject", "");
    QJsonObject wideSubject = mail;
    wideSubject.insert("subject", "quarterly budget review meeting");
    const char* said = "draft email to Alice Johnson about the quarterly budget, say the numbers are in";
    expectAll({
        {"compose_email", mail, said, false, true},
        {"compose_email", mail, "to Alice Johnson about the quarterly budget, say the numbers are in", false, false},
        {"compose_email", mail, "to Alice Johnson about the quarterly budget, say the numbers are in", true, true},
        {"compose_email", send, said, false, true},
        {"compose_email", send, "write to Alice Johnson about the quarterly budget, say the numbers are in", false,
         false},
        // Two of three subject words cover it; two of four do not.
        {"compose_email", wideSubject, said, false, false},
        {"compose_email", blankTo, said, true, false},
        {"compose_email", blankSubject, said, true, false},
        {"compose_email", mail, "draft email to Alice Johnson about the quarterly budget", true, false},
    });
}

TEST_F(EffectAuthorizationSystemDates, RemindersNeedTheTitleAndAnySpokenDate) {
    const QJsonObject title{{"title", "call the dentist"}};
    QJsonObject due = title;
    due.insert("due", "2026-03-05T15:00:00Z");
    QJsonObject localDue = title;
    localDue.insert("due", "2026-03-05T15:00");
    QJsonObject wrongDue = title;
    wrongDue.insert("due", "2026-03-05T16:00:00Z");
    QJsonObject nullDue = title;
    nullDue.insert("due", QJsonValue::Null);
    expectAll({
        {"create_reminder", title, "remind me to call the dentist", false, true},
        {"create_reminder", title, "call the dentist", false, false},
        {"create_reminder", title, "call the dentist", true, true},
        {"create_reminder", title, "remind me to call mum", false, false},
        {"create_reminder", {{"title", "buy milk eggs"}}, "remind me to buy milk", false, true},
        {"create_reminder", {{"title", "buy milk eggs bread"}}, "remind me to buy milk", false, false},
        {"create_reminder", due, "remind me tomorrow at 3 pm to call the dentist", false, true},
        {"create_reminder", localDue, "remind me tomorrow at 3 pm to call the dentist", false, true},
        {"create_reminder", wrongDue, "remind me tomorrow at 3 pm to call the dentist", false, false},
        {"create_reminder", due, "remind me to call the dentist", true, false},
        {"create_reminder", nullDue, "remind me to call the dentist", false, false},
    });
}

TEST_F(EffectAuthorizationSystemDates, CalendarEventsNeedTitleStartAndDuration) {
    const QJsonObject event{{"title", "design review"}, {"start", "2026-03-05T15:00:00Z"}};
    QJsonObject halfHour = event;
    halfHour.insert("duration_minutes", 30);
    QJsonObject ninety = event;
    ninety.insert("duration_minutes", 90);
    QJsonObject noStart{{"title", "design review"}};
    expectAll({
        {"create_calendar_event", event, "schedule a design review tomorrow at 3 pm", false, true},
        {"create_calendar_event", event, "a design review tomorrow at 3 pm", false, false},
        {"create_calendar_event", event, "a design review tomorrow at 3 pm", true, true},
        {"create_calendar_event", event, "schedule a design review tomorrow at 4 pm", false, false},
        {"create_calendar_event", event, "schedule a budget review tomorrow at 3 pm", false, false},
        {"create_calendar_event", halfHour, "schedule a design review tomorrow at 3 pm for half an hour", false, true},
        {"create_calendar_event", ninety, "schedule a design review tomorrow at 3 pm", true, false},
        {"create_calendar_event", noStart, "schedule a design review", true, false},
    });
}

// A note, an end, a place or a whole day goes into the store only when the user said it.
TEST_F(EffectAuthorizationSystemDates, TheOptionalPartsOfRemindersAndEventsAreTheUsersOwn) {
    const QJsonObject noted{{"title", "call Ann"}, {"notes", "about the lease"}};
    const QJsonObject event{{"title", "design review"}, {"start", "2026-03-05T15:00:00Z"}};
    QJsonObject ending = event;
    ending.insert("end", "2026-03-05T16:30:00Z");
    QJsonObject placed = event;
    placed.insert("location", "room four");
    const QJsonObject holiday{{"title", "holiday"}, {"start", "2026-03-06"}, {"all_day", true}};
    QJsonObject holidays = holiday;
    holidays.insert("end", "2026-03-08");
    expectAll({
        {"create_note",
         {{"title", "build key"}, {"body", "the build needs a new key"}},
         "note that the build needs a new key",
         false,
         true},
        {"create_note",
         {{"title", "build key"}, {"body", "the build needs a new key"}},
         "the build needs a new key",
         false,
         false},
        {"create_reminder", noted, "remind me to call Ann about the lease", false, true},
        {"create_reminder", noted, "remind me to call Ann", false, false},
        {"create_calendar_event", ending, "schedule a design review tomorrow at 3 pm until 4:30 pm", false, true},
        {"create_calendar_event", ending, "schedule a design review tomorrow at 3 pm until 5:30 pm", false, false},
        {"create_calendar_event", ending, "schedule a design review tomorrow at 3 pm", false, false},
        {"create_calendar_event", placed, "schedule a design review tomorrow at 3 pm in room four", false, true},
        {"create_calendar_event", placed, "schedule a design review tomorrow at 3 pm", false, false},
        {"create_calendar_event", holiday, "schedule a holiday all day on friday", false, true},
        {"create_calendar_event", holiday, "schedule a holiday on friday", false, false},
        {"create_calendar_event", holiday, "schedule a holiday all day on thursday", false, false},
        {"create_calendar_event", holidays, "schedule a holiday all day from friday to sunday", false, true},
        {"create_calendar_event", holidays, "schedule a holiday all day on friday", false, false},
    });
}

TEST(EffectAuthorizationSystem, OutsideBrowserTabs) {
    const QJsonObject safariTab{{"action", "open_tab"}, {"browser", "safari"}, {"url", "https://example.com"}};
    const QJsonObject autoTab{{"action", "open_tab"}, {"url", "https://example.com"}};
    const QJsonObject chromeTab{{"action", "open_tab"}, {"browser", "chrome"}, {"url", "https://example.com"}};
    const QJsonObject cooking{{"action", "close_matching"}, {"match", "cooking"}};
    expectAll({
        {"external_browser", safariTab, "open example.com in safari", false, true},
        {"external_browser", chromeTab, "open example.com in safari", false, false},
        {"external_browser", autoTab, "new tab example.com", false, true},
        {"external_browser", autoTab, "go to example.com", false, false},
        {"external_browser", autoTab, "new tab wikipedia.org", false, false},
        {"external_browser", autoTab, "whatever", true, true},
        {"external_browser", {{"action", "open_tab"}, {"url", " "}}, "new tab", true, false},
        // An unknown browser is refused in every case.
        {"external_browser",
         {{"action", "open_tab"}, {"browser", "firefox"}, {"url", "https://example.com"}},
         "new tab example.com in firefox",
         false,
         false},
        {"external_browser",
         {{"action", "open_tab"}, {"browser", "Firefox"}, {"url", "https://example.com"}},
         "new tab example.com",
         true,
         false},
        // Closing: a close verb that reaches a tab noun within four words.
        {"external_browser", cooking, "close the tabs about cooking", false, true},
        {"external_browser", cooking, "close tabs cooking", false, true},
        {"external_browser", cooking, "shut the old tabs on cooking", false, true},
        {"external_browser", cooking, "close all of the old cooking tabs", false, false},
        {"external_browser", cooking, "close everything about cooking", false, false},
        {"external_browser",
         {{"action", "close_matching"}, {"match", "cooking recipes"}},
         "close the tabs about cooking",
         false,
         false},
        {"external_browser", {{"action", "close_matching"}, {"match", "x"}}, "whatever", true, true},
        {"external_browser", {{"action", "reload"}}, "reload the tab", true, false},
    });
}

TEST(EffectAuthorizationSystem, CallsOfTheOtherKindAreVetoed) {
    const QJsonObject video{{"target", "Mom"}, {"video", true}};
    const QJsonObject audio{{"target", "Mom"}};
    expectAll({
        {"place_call", video, "facetime mom", false, true},
        {"place_call", video, "video call mom", false, true},
        {"place_call", video, "audio call mom", false, false},
        {"place_call", video, "audio call mom", true, true},
        {"place_call", video, "call mom", false, false},
        {"place_call", audio, "call mom", false, true},
        {"place_call", audio, "phone mom", false, true},
        {"place_call", audio, "video call mom", false, false},
        {"place_call", audio, "video call mom", true, true},
        {"place_call", audio, "ring mom", false, false},
        {"place_call", audio, "ring mom", true, true},
        {"place_call", {{"target", "Mom Cell"}}, "call mom", false, false},
        {"place_call", {}, "call mom", true, false},
    });
}

// A note's body is optional; a note of a title alone holds the user's words whole.
TEST(EffectAuthorizationSystem, NotesNeedTheirSpokenTitleAndAnyBody) {
    const QJsonObject note{{"title", "grocery list"}, {"body", "eggs and milk"}};
    expectAll({
        {"create_note", note, "create a note grocery list saying eggs and milk", false, true},
        {"create_note", note, "write a note grocery list saying eggs and milk", false, false},
        {"create_note", note, "grocery list: eggs and milk", true, true},
        {"create_note", note, "create a note grocery list saying eggs", false, false},
        // The second of two requests, heard alone or with the first.
        {"create_note",
         {{"title", "grocery list"}, {"body", "eggs"}},
         "then create a note grocery list saying eggs",
         false,
         true},
        {"create_note",
         {{"title", "grocery list"}, {"body", "eggs"}},
         "create a note todo saying call mom then create a note grocery list saying eggs",
         false,
         true},
        {"create_note", {{"title", "grocery list"}}, "create a note grocery list", true, true},
        {"create_note", {{"title", "grocery list"}}, "create a note grocery list", false, true},
        {"create_note", {{"title", "grocery list for friday"}}, "create a note grocery list", false, false},
        {"create_note", {{"title", "grocery list"}}, "grocery list", false, false},
    });
}

TEST(EffectAuthorizationSystem, NewFoldersNeedTheirNameSpokenInARow) {
    expectAll({
        {"file_manage",
         {{"action", "new_folder"}, {"path", "~/Projects/Q3 Plans"}},
         "make a folder q3 plans",
         false,
         true},
        {"file_manage",
         {{"action", "new_folder"}, {"path", "~/Projects/Q3 Plans"}},
         "make a folder for plans in q3",
         false,
         false},
        {"file_manage", {{"action", "new_folder"}, {"path", "~/Projects/Q3 Plans"}}, "anything", true, true},
        {"file_manage", {{"action", "new_folder"}, {"path", "~/Projects/"}}, "new folder projects", false, true},
        {"file_manage", {{"action", "new_folder"}, {"path", "Drafts"}}, "new folder drafts", false, true},
        {"file_manage", {{"action", "new_folder"}, {"path", "/"}}, "new folder", false, false},
        {"file_manage", {{"action", "new_folder"}}, "new folder", false, false},
        // The path is not cleaned: "a/b/.." names no folder, least of all "a".
        {"file_manage", {{"action", "new_folder"}, {"path", "~/a/b/.."}}, "new folder a", false, false},
    });
}

TEST(EffectAuthorizationSystem, CopyMoveAndRenameNeedTheirVerbAndThePaths) {
    const QJsonObject path{{"path", "~/Documents/report.pdf"}};
    const auto with = [&](const char* action, const char* destination = nullptr) {
        QJsonObject args = path;
        args.insert("action", action);
        if (destination) args.insert("destination", destination);
        return args;
    };
    expectAll({
        {"file_manage", with("copy", "~/Desktop"), "copy report.pdf to the desktop", false, true},
        {"file_manage", with("copy", "~/Archive"), "copy report.pdf to the desktop", false, false},
        {"file_manage", with("copy"), "copy report.pdf", false, true},
        {"file_manage", with("move", "~/Desktop"), "copy report.pdf to the desktop", false, false},
        {"file_manage", with("move", "~/Desktop"), "put report.pdf on the desktop", false, false},
        {"file_manage", with("move", "~/Desktop"), "put report.pdf on the desktop", true, true},
        {"file_manage", with("move", "~/Desktop"), "move report.pdf to the desktop", false, true},
        {"file_manage", with("rename", "~/Documents/final.pdf"), "rename report.pdf to final.pdf", false, true},
        {"file_manage", with("rename", "~/Documents/final.pdf"), "call report.pdf final.pdf", false, false},
        {"file_manage", with("copy"), "copy notes.txt", true, false},
        {"file_manage", with("delete"), "delete report.pdf", true, false},
    });
}

TEST(EffectAuthorizationSystem, LatestDownloadOpensOnlyWhenAsked) {
    expectAll({
        {"latest_download", {{"open", true}}, "open my latest download", false, true},
        {"latest_download", {{"open", true}}, "show the latest download", false, false},
        {"latest_download", {{"open", true}}, "anything", true, true},
        {"latest_download", {{"open", false}}, "open my latest download", true, false},
        {"latest_download", {}, "open my latest download", true, false},
    });
}

TEST(EffectAuthorizationSystem, TimersNeedTheMinutesAsSpoken) {
    expectAll({
        {"timer", {{"action", "set"}, {"minutes", 10}}, "set timer for 10 minutes", false, true},
        {"timer", {{"action", "set"}, {"minutes", 10}}, "set timer for ten minutes", false, true},
        {"timer", {{"action", "set"}, {"minutes", 10}}, "set timer for ten minutes", true, true},
        {"timer", {{"action", "set"}, {"minutes", 10}}, "set timer for twelve minutes", false, false},
        {"timer", {{"action", "set"}, {"minutes", 10}}, "set timer for twelve minutes", true, false},
        {"timer", {{"action", "set"}, {"minutes", 90}}, "set timer for an hour and a half", false, true},
        {"timer", {{"action", "set"}, {"minutes", 60}}, "set timer for an hour and a half", false, false},
        {"timer", {{"action", "set"}, {"minutes", 10}}, "10 minutes please", false, false},
        {"timer", {{"action", "set"}, {"minutes", 10}}, "10 minutes please", true, true},
        {"timer", {{"action", "set"}, {"minutes", 10}}, "set timer for 10.5 minutes", false, false},
        {"timer", {{"action", "set"}, {"minutes", 2.5}}, "timer for 2.5 minutes", false, true},
        {"timer", {{"action", "set"}, {"minutes", 2.5}}, "timer for 25 minutes", false, false},
        {"timer", {{"action", "set"}, {"minutes", "10"}}, "set timer for 10 minutes", false, false},
        {"timer", {{"action", "set"}}, "set timer", true, false},
        {"timer",
         {{"action", "set"}, {"minutes", 10}, {"label", "pasta"}},
         "set timer for 10 minutes for pasta",
         false,
         true},
        {"timer", {{"action", "set"}, {"minutes", 10}, {"label", "pasta"}}, "set timer for 10 minutes", true, false},
        {"timer", {{"action", "cancel"}}, "cancel timer", false, true},
        {"timer", {{"action", "cancel"}, {"label", "pasta"}}, "stop the pasta timer", false, true},
        {"timer", {{"action", "cancel"}, {"label", "pasta"}}, "stop the rice timer", false, false},
        {"timer", {{"action", "cancel"}}, "cancel my meeting", false, false},
        {"timer", {{"action", "cancel"}}, "cancel my meeting", true, true},
        {"timer", {{"action", "pause"}}, "pause timer", true, false},
    });
}

TEST(EffectAuthorizationSystem, MapsKeepDirectionsApartFromPlainMaps) {
    const QJsonObject directions{{"query", "airport"}, {"directions", true}};
    const QJsonObject map{{"query", "airport"}};
    expectAll({
        {"open_maps", directions, "directions to the airport", false, true},
        {"open_maps", directions, "open maps at the airport", false, false},
        {"open_maps", directions, "open maps at the airport", true, true},
        {"open_maps", map, "navigate to the airport", false, false},
        {"open_maps", map, "navigate to the airport", true, true},
        {"open_maps", map, "open maps and navigate to the airport", false, false},
        {"open_maps", map, "map of the airport", false, true},
        {"open_maps", map, "the airport", false, false},
        {"open_maps", map, "open maps", true, false},
        {"open_maps", {{"query", "coffee shops downtown"}}, "map of coffee shops", false, true},
        {"open_maps", {{"query", "coffee shops near downtown"}}, "map of coffee shops", false, false},
    });
}

TEST(EffectAuthorizationSystem, WifiNeedsTheSwitchSpoken) {
    expectAll({
        {"set_wifi", {{"on", true}}, "turn on wi-fi", false, true},
        {"set_wifi", {{"on", true}}, "enable wifi", false, true},
        {"set_wifi", {{"on", true}}, "wifi off", false, false},
        {"set_wifi", {{"on", false}}, "wifi off", false, true},
        {"set_wifi", {{"on", false}}, "anything", true, true},
        {"set_wifi", {{"on", "true"}}, "turn on wifi", true, false},
        {"set_wifi", {}, "turn on wifi", true, false},
    });
}

TEST(EffectAuthorizationSystem, ShellCommandsAreSpokenOrConfirmable) {
    QJsonObject fromScreen{{"command", "ls -la"}, {"_resolved_screen_command_authority", true}};
    expectAll({
        {"run_shell", {{"command", "ls -la"}}, "run ls -la", false, true},
        {"run_shell", {{"command", "ls -la"}}, "ls -la", false, false},
        {"run_shell", {{"command", "ls"}}, "run the tools", false, false},
        // A command read off the screen is never authorised by words alone.
        {"run_shell", fromScreen, "run ls -la", false, false},
        {"run_shell", fromScreen, "run ls -la", true, true},
        {"run_shell", {{"command", "make test"}}, "anything", true, true},
        {"run_shell", {{"command", "make\ntest"}}, "anything", true, true},
        {"run_shell", {{"command", "   "}}, "run it", true, false},
        {"run_shell", {{"command", "printf '\x1b[2J'"}}, "run it", true, false},
        {"run_shell", {{"command", QString(401, u'a')}}, "run it", true, false},
        {"run_shell", {{"command", QString(400, u'a')}}, "run it", true, true},
        {"run_shell", {}, "run it", true, false},
    });
}

TEST(EffectAuthorizationSystem, ShortcutsTrashAndMessages) {
    const QJsonObject trash{{"path", "~/Downloads/old.zip"}};
    const QJsonObject message{{"recipient", "Anna"}, {"text", "running late"}};
    expectAll({
        {"run_shortcut", {{"name", "Morning Routine"}}, "run shortcut morning routine", false, true},
        {"run_shortcut", {{"name", "Morning Routine"}}, "run morning routine", false, false},
        {"run_shortcut", {{"name", "Morning Routine"}}, "morning routine", true, true},
        {"run_shortcut", {{"name", "Morning Routine"}}, "run shortcut morning", true, false},
        {"trash_file", trash, "trash old.zip", false, true},
        {"trash_file", trash, "delete old.zip", false, true},
        {"trash_file", trash, "get rid of old.zip", false, false},
        {"trash_file", trash, "get rid of old.zip", true, true},
        {"trash_file", trash, "trash new.zip", true, false},
        {"send_imessage", message, "text Anna running late", false, true},
        {"send_imessage", message, "tell Anna running late", false, false},
        {"send_imessage", message, "tell Anna running late", true, true},
        {"send_imessage", message, "text Anna I am late", false, false},
        {"send_imessage", {{"text", "running late"}}, "text Anna running late", true, false},
    });
}

}  // namespace qm::IntentAuthority::effectSystemTest
