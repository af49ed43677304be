#include <gtest/gtest.h>

#include <optional>

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "Orchestrator/Authority/StrictBinding.h"

using namespace qm::IntentAuthority;

namespace {

std::string show(const QJsonObject& args, const char* intent) {
    return QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString() + " / " + intent;
}

}  // namespace

TEST(StrictBinding, ContentWordCoverage) {
    struct Case {
        QJsonValue value;
        const char* intent;
        double coverage;
        bool required;
        bool bound;
    };
    const Case cases[] = {
        // Two of three content words.
        {"Quarterly Sales Report", "open the quarterly report", 0.6, true, true},
        {"Quarterly Sales Report", "open the quarterly report", 0.8, true, false},
        {"Quarterly Sales Report", "open the quarterly sales report", 1.0, true, true},
        // Exactly the coverage asked for is enough: three of five at 0.6.
        {"alpha bravo charlie delta echo", "alpha bravo charlie", 0.6, true, true},
        {"alpha bravo charlie delta echo", "alpha bravo", 0.6, true, false},
        // Only stop words and reference words: nothing to bind, whatever the coverage.
        {"the app", "open the app", 0.0, true, false},
        {"this window", "close this window", 0.0, false, false},
        // Absent, blank or of another type: the inverse of required.
        {QJsonValue(), "open it", 0.6, true, false},
        {QJsonValue(), "open it", 0.6, false, true},
        {"  \n", "open it", 0.6, false, true},
        {42, "open 42", 0.6, true, false},
    };
    for (const Case& c : cases) {
        QJsonObject args;
        if (!c.value.isUndefined()) args.insert("name", c.value);
        EXPECT_EQ(targetIsBound("name", args, c.intent, c.coverage, c.required), c.bound) << show(args, c.intent);
    }
}

TEST(StrictBinding, ApplicationNames) {
    struct Case {
        QJsonValue name;
        const char* intent;
        bool strictly;
        bool effect;
    };
    const Case cases[] = {
        {"ChatGPT Classic", "open chat gpt classic", true, true},
        // Plain "chatgpt" is the Codex application.
        {"ChatGPT Classic", "open chatgpt", false, false},
        {"Codex", "open chatgpt", true, true},
        {"chat gpt", "open codex desktop", true, true},
        // The last reference wins.
        {"ChatGPT Classic", "open codex, no, chatgpt classic", true, true},
        {"Codex", "open codex, no, chatgpt classic", false, false},
        {"Codex", "open the terminal", false, false},
        // Every other application is spoken whole, or mostly for an effect target.
        {"Safari", "open safari", true, true},
        {"Safari", "open safarix", false, false},
        {"Visual Studio Code", "open visual studio code", true, true},
        {"Visual Studio Code", "switch to visual studio", false, false},
        {"Microsoft Visual Studio Code Insiders", "open visual studio code insiders", false, true},
        {1, "open 1", false, false},
        {"", "open it", false, false},
    };
    for (const Case& c : cases) {
        const QJsonObject args{{"name", c.name}};
        EXPECT_EQ(appNameIsStrictlyBound("name", args, c.intent), c.strictly) << show(args, c.intent);
        EXPECT_EQ(explicitAppEffectTargetIsBound("name", args, c.intent, true), c.effect) << show(args, c.intent);
    }
    EXPECT_TRUE(explicitAppEffectTargetIsBound("name", {}, "open it", false));
    EXPECT_FALSE(explicitAppEffectTargetIsBound("name", {}, "open it", true));
}

TEST(StrictBinding, WebAddresses) {
    struct Case {
        QJsonValue url;
        const char* intent;
        bool bound;
    };
    const Case cases[] = {
        {"github.com/openai/codex", "open github com openai codex", true},
        {"https://github.com/openai/codex", "open github.com/openai/codex please", true},
        {"github.com/openai/codex", "open github", false},
        // A bare host: also its name without "www." and the top-level domain.
        {"www.apple.com", "go to apple", true},
        {"https://www.apple.com/", "go to apple com", true},
        {"news.ycombinator.com", "open news ycombinator", true},
        {"apple.com/mac", "go to apple", false},
        {"apple.com?ref=1", "go to apple", false},
        {"apple.com#top", "go to apple", false},
        {"www.apple.com/mac", "open apple com mac", true},
        {"localhost:8080/admin", "open localhost 8080 admin", true},
        {"localhost:8080/admin", "open localhost admin", false},
        // A search: the query of one of the search hosts, only when the user searched.
        {"https://www.google.com/search?q=cheap+flights", "search for cheap flights", true},
        {"https://duckduckgo.com/?query=cheap%20flights", "look up cheap flights", true},
        {"https://www.google.com/search?q=cheap+flights", "show me cheap flights", false},
        {"https://www.google.com/search?q=cheap+flights", "search for flights", false},
        {"https://search.example.com/?q=cheap+flights", "search for cheap flights", false},
        {"https://www.bing.com/search?q=", "search for nothing", false},
        // No host: the words of the text itself.
        {"mailto:bob@example.com", "write to mailto bob example com", true},
        {"mailto:bob@example.com", "write to bob", false},
        // Not an address at all: spoken whole.
        {"cheap flights to rome", "find cheap flights to rome", true},
        {"cheap flights to rome", "find flights to rome", false},
    };
    for (const Case& c : cases) {
        const QJsonObject args{{"url", c.url}};
        EXPECT_EQ(strictURLIsBound("url", args, c.intent, true), c.bound) << show(args, c.intent);
    }
    EXPECT_TRUE(strictURLIsBound("url", {{"url", " "}}, "open it", false));
    EXPECT_FALSE(strictURLIsBound("url", {{"url", QJsonArray{"apple.com"}}}, "open apple com", true));
}

TEST(StrictBinding, FilePaths) {
    const QString home = QDir::homePath();
    struct Case {
        QJsonValue path;
        const char* intent;
        bool bound;
    };
    const Case cases[] = {
        {"~/Documents/report.pdf", "open report pdf", true},
        {"~/Documents/report.pdf", "open documents report pdf", true},
        {home + "/Documents/report.pdf", "open documents report pdf", true},
        {"~/Documents/report.pdf", "summarize the weather", false},
        {"~/Documents/report.pdf", "open documents", false},
        {"~", "open my home folder", true},
        {home + "/./Documents/..", "open my home folder", true},
        {"/", "open the disk", false},
        // Reference words name nothing.
        {"this file", "open this file", false},
        {"~/that", "open that", false},
        {"/tmp/../etc/hosts", "show me the hosts", true},
        {"/tmp/../etc/hosts", "show me the tmp", false},
    };
    for (const Case& c : cases) {
        const QJsonObject args{{"path", c.path}};
        EXPECT_EQ(strictPathIsBound("path", args, c.intent, true), c.bound) << show(args, c.intent);
    }
    EXPECT_TRUE(strictPathIsBound("path", {}, "open it", false));
    EXPECT_FALSE(strictPathIsBound("path", {{"path", 3}}, "open 3", true));
}

TEST(StrictBinding, ExternalBrowser) {
    struct Case {
        QJsonValue browser;
        const char* intent;
        bool bound;
    };
    const Case cases[] = {
        {"safari", "open it in Safari", true},
        {"Chrome", "open it in chrome", true},
        {"chrome", "open it in safari", false},
        {"auto", "open it in safari", false},
        // Both named: no browser value binds.
        {"safari", "open it in safari or chrome", false},
        {"auto", "open it in safari or chrome", false},
        // None named: only "auto", which an absent or blank value stands for.
        {"auto", "open the page", true},
        {QJsonValue(), "open the page", true},
        {" ", "open the page", true},
        {7, "open the page", true},
        {"safari", "open the page", false},
    };
    for (const Case& c : cases) {
        QJsonObject args;
        if (!c.browser.isUndefined()) args.insert("browser", c.browser);
        EXPECT_EQ(externalBrowserTargetIsBound(args, c.intent), c.bound) << show(args, c.intent);
    }
}

TEST(StrictBinding, MediaQueriesAreTheUsersOwnWords) {
    const QJsonObject byArtist{
        {"query", "Blue River by North Lanterns"}, {"title", "Blue River"}, {"artist", "North Lanterns"}};
    const QJsonObject blueRiver{{"query", "Blue River"}, {"title", "Blue River"}};
    const auto with = [](QJsonObject args, const char* key, const QJsonValue& value) {
        args.insert(key, value);
        return args;
    };
    struct Case {
        QJsonObject args;
        const char* intent;
        bool semantic;
        bool bound;
    };
    const Case cases[] = {
        {byArtist, "play blue river by north lanterns", false, true},
        {byArtist, "Hey Quillmere, play Blue River by North Lanterns on Spotify", false, true},
        {byArtist, "play blue river song by north lanterns", false, true},
        {with(byArtist, "query", "Blue River North Lanterns"), "play blue river by north lanterns", false, false},
        {byArtist, "play blue river", false, false},
        // The query lacks the artist part.
        {{{"query", "Ocean Song"}, {"title", "Ocean Song"}, {"artist", "The Harbour Band"}},
         "play ocean song by the harbour band",
         false,
         false},
        {{{"query", "Ocean Song"}, {"title", "Ocean Song"}, {"artist", "The Harbour Band"}},
         "play ocean song by the harbour band",
         true,
         false},
        {{{"query", "Ocean Song"}, {"title", "Ocean Song"}, {"media_kind", "song"}}, "play ocean song", false, true},
        // Spacing, case, accents and punctuation between query and title do not count.
        {{{"query", "cafe del mar"}, {"title", "Café Del Mar"}}, "play Café del Mar", false, true},
        {with(blueRiver, "artist", "  "), "play blue river", false, true},
        {with(blueRiver, "artist", 7), "play blue river", false, true},
        // An album or a playlist must be asked for by name, and the kind words are no part of the title.
        {with(blueRiver, "media_kind", "album"), "play the album blue river", false, true},
        {with(blueRiver, "media_kind", "ALBUM"), "play the whole album Blue River on Spotify", false, true},
        {with(blueRiver, "media_kind", "album"), "play blue river", false, false},
        {with(blueRiver, "media_kind", "album"), "play the album blue river single", false, false},
        {with(blueRiver, "media_kind", "playlist"), "play my playlist blue river", false, true},
        {with(blueRiver, "media_kind", "playlist"), "play the album blue river", false, false},
        {blueRiver, "play the album blue river", false, false},
        {with(blueRiver, "media_kind", 3), "play blue river", false, true},
        // Words ahead of the command stay part of what the query must match.
        {with(blueRiver, "media_kind", "album"), "don't play the album blue river", false, false},
        {blueRiver, "please don't play blue river", false, false},
        // Only song, album or playlist.
        {with(blueRiver, "media_kind", "ambiguous"), "play blue river", false, false},
        {with(blueRiver, "media_kind", "unspecified"), "play blue river", true, false},
        {with(blueRiver, "media_kind", "podcast"), "play blue river", true, false},
        // With semantic authority the title and the artist need only have been spoken.
        {byArtist, "that blue river one by north lanterns, go", true, true},
        {byArtist, "that blue river one by north lanterns, go", false, false},
        {byArtist, "that blue river one", true, false},
        {with(blueRiver, "media_kind", "album"), "blue river, the one i like", true, true},
        {blueRiver, "red river", true, false},
        // Missing or blank query or title.
        {{}, "play blue river", true, false},
        {{{"title", "Blue River"}}, "play blue river", false, false},
        {{{"query", "Blue River"}}, "play blue river", false, false},
        {with(blueRiver, "title", " "), "play blue river", false, false},
        {with(blueRiver, "query", 7), "play blue river", true, false},
        {blueRiver, "", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mediaQueryIsStrictlyBound(c.args, c.intent, c.semantic), c.bound)
            << show(c.args, c.intent) << (c.semantic ? " (semantic)" : "");
}

TEST(StrictBinding, ShellCommandsBindAtWordBoundaries) {
    struct Case {
        QJsonValue command;
        const char* intent;
        bool bound;
    };
    const Case cases[] = {
        {"git status", "run git status", true},
        {"git status", "run git   status", true},
        {"git  status", "Run Git Status", true},
        {"ls", "run ls", true},
        {"ls", "run ls.", true},
        {"ls", "ls", true},
        {"ls -la", "list with ls -la please", true},
        {"rm -rf /tmp/build", "tell codex to run rm -rf /tmp/build", true},
        // A command inside a longer word is not what was said.
        {"ls", "show me the tools", false},
        {"sh", "finish the job", false},
        {"ls", "run ls2", false},
        {"ls", "run 1ls", false},
        {"ls", "run élsa", false},
        // Letter case stays as written: only an all-lower-case command matches loosely.
        {"Git Status", "run git status", false},
        {"Git Status", "run Git Status", true},
        {"LS", "run ls", false},
        // Compared in NFC, by whole characters.
        {"café", "open cafe\u0301 now", true},
        {"cafe", "open cafe\u0301 now", false},
        {"", "run", false},
        {"   ", "run   ", false},
        {QJsonArray{"ls"}, "run ls", false},
    };
    for (const Case& c : cases) {
        const QJsonObject args{{"command", c.command}};
        EXPECT_EQ(spokenShellCommandIsBound(args, QString::fromUtf8(c.intent)), c.bound) << show(args, c.intent);
    }
}

TEST(StrictBinding, SpokenDatesBindToolDates) {
    // Wednesday 4 March 2026, 11:00 in a zone one hour east of UTC.
    const QDateTime reference(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());
    const QTimeZone zone(3600);
    struct Case {
        QJsonValue date;
        const char* intent;
        bool bound;
    };
    const Case cases[] = {
        {"2026-03-05T15:00:00+01:00", "remind me tomorrow at 3 pm", true},
        {"2026-03-05T14:00:00Z", "remind me tomorrow at 3 pm", true},
        {"2026-03-05T14:00:00.000Z", "remind me tomorrow at 3 pm", true},
        {"2026-03-05T15:00", "remind me tomorrow at 3 pm", true},
        {"2026-03-05T15:02:00", "remind me tomorrow at 3 pm", true},
        {"2026-03-05T15:03:00", "remind me tomorrow at 3 pm", false},
        {"2026-03-05T14:57:00", "remind me tomorrow at 3 pm", false},
        {"2026-03-05T03:00", "remind me tomorrow at 3 pm", false},
        {"2026-03-04T15:00", "remind me tomorrow at 3 pm", false},
        // The whole moment: the zone of the tool date counts.
        {"2026-03-05T15:00:00Z", "remind me tomorrow at 3 pm", false},
        {"2026-03-05T15:00", "remind me tomorrow", false},
        {"2026-03-05T15:00", "remind me later", false},
        {"2026-03-05", "remind me tomorrow", false},
        {"2026-03-05 15:00", "remind me tomorrow at 3 pm", false},
        {1772719200, "remind me tomorrow at 3 pm", false},
    };
    for (const Case& c : cases) {
        const QJsonObject args{{"due", c.date}};
        EXPECT_EQ(naturalLanguageDateIsBound("due", args, c.intent, reference, zone), c.bound) << show(args, c.intent);
    }
}

TEST(StrictBinding, ToolDateFormats) {
    const QTimeZone zone(-5 * 3600);
    struct Case {
        const char* text;
        std::optional<QDateTime> date;
    };
    const auto utc = [](int day, int hour, int minute, int second = 0, int ms = 0) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second, ms), QTimeZone::utc());
    };
    const Case cases[] = {
        {"2026-03-05T15:00:00.250Z", utc(5, 15, 0, 0, 250)},
        {"2026-03-05T15:00:00.5+02:00", utc(5, 13, 0, 0, 500)},
        {"2026-03-05T15:00:00Z", utc(5, 15, 0)},
        {"2026-03-05T15:00:00-01:30", utc(5, 16, 30)},
        // The two pattern forms are in the given zone.
        {"2026-03-05T15:00:07", utc(5, 20, 0, 7)},
        {"2026-03-05T23:30", utc(6, 4, 30)},
        // Nothing else.
        {"2026-03-05", std::nullopt},
        {"2026-03-05 15:00", std::nullopt},
        {"2026-03-05T15", std::nullopt},
        {"2026-03-05T15:00Z", std::nullopt},
        {"2026-03-05T15:00:00+0100", std::nullopt},
        {" 2026-03-05T15:00", std::nullopt},
        {"2026-03-05T15:00\n", std::nullopt},
        {"2026-02-30T15:00", std::nullopt},
        {"2026-03-05T24:00", std::nullopt},
        {"2026-03-05T15:60", std::nullopt},
        {"2026-03-05T15:00:60Z", std::nullopt},
        {"2026-03-05T15:00:00+24:00", std::nullopt},
        {"２０２６-03-05T15:00", std::nullopt},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseToolDate(QString::fromUtf8(c.text), zone), c.date) << c.text;
}
