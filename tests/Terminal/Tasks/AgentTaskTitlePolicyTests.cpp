#include <gtest/gtest.h>

#include "Terminal/Tasks/AgentTaskTitlePolicy.h"

using namespace qm;

TEST(AgentTaskTitlePolicy, CleansTheModelsAnswerIntoAShortLabel) {
    const struct {
        const char* name;
        const char* answer;
        const char* expected;  // null when the answer is refused
    } cases[] = {
        {"lead-in and quotes", "Title: 'Fix flaky login test'", "Fix flaky login test"},
        {"lead-in in any case, rest keeps its case", "TASK: refactor the parser", "refactor the parser"},
        {"label lead-in", "label:Ship v2", "Ship v2"},
        {"only one lead-in", "Title: task: write docs", "task: write docs"},
        {"markdown emphasis", "**Add dark mode**", "Add dark mode"},
        {"backquotes", "`Update README`", "Update README"},
        {"heading and bullet", "## \u2022 Rename config keys \u2014", "Rename config keys"},
        {"empty first line skipped", "\nMigrate database schema", "Migrate database schema"},
        {"first line only", "Fix typo\r\nMore details here", "Fix typo"},
        {"carriage return alone ends a line", "Fix typo\rMore", "Fix typo"},
        {"white space collapses", "Investigate   slow\tstartup", "Investigate slow startup"},
        {"unicode spaces collapse", "Tune\u00a0\u2003cache", "Tune cache"},
        {"seven words keep six", "One two three four five six seven", "One two three four five six"},
        {"inner punctuation stays", "Fix: the 'auth' flow", "Fix: the 'auth' flow"},
        // 47 characters: cut at 44, back to the last space, then the trailing comma goes.
        {"long words cut at a space", "Implementation, verification, documentation, go",
         "Implementation, verification"},
        {"one long word cut hard", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx",
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr"},
        {"greeting", "Hello!", nullptr},
        {"n/a", "n/a", nullptr},
        {"agent name", "Claude Code", nullptr},
        {"untitled in capitals", "UNTITLED", nullptr},
        {"none with a period", "None.", nullptr},
        {"empty", "", nullptr},
        {"only punctuation", "\"...\"", nullptr},
        {"blank first line is not skipped", "   \nReal title", nullptr},
        {"lead-in then a rejected word", "Label: task", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> title = AgentTaskTitlePolicy::sanitize(QString::fromUtf8(c.answer));
        if (c.expected) {
            ASSERT_TRUE(title.has_value());
            EXPECT_EQ(title->toStdString(), c.expected);
        } else {
            EXPECT_FALSE(title.has_value()) << title->toStdString();
        }
    }
}

TEST(AgentTaskTitlePolicy, CountsCharactersAsAReaderSeesThem) {
    // 41 accented letters written as letter plus combining accent: 81 code units, under the limit.
    const QString accented = QStringLiteral("e\u0301").repeated(20);
    const QString title = accented + " " + accented;
    EXPECT_EQ(AgentTaskTitlePolicy::sanitize(title), title);

    // Over the limit the cut never splits a letter from its accent.
    const QString longer = QStringLiteral("e\u0301").repeated(50);
    EXPECT_EQ(AgentTaskTitlePolicy::sanitize(longer), QStringLiteral("e\u0301").repeated(44));
}
