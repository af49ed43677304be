#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include "Foundation/Text/ShellQuote.h"

namespace qm::shellquotetests {
namespace {

TEST(ShellQuote, WrapsEachWordInSingleQuotes) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"$HOME `id` $(id) ~ * ; | & \\ \" !", "'$HOME `id` $(id) ~ * ; | & \\ \" !'"},
        {"two\nlines\r", "'two\nlines\r'"},
        {QString::fromUtf8("caf\u00e9 \U0001F600"), QString::fromUtf8("'caf\u00e9 \U0001F600'")},
    };
    for (const auto& c : cases) {
        const auto quoted = ShellQuote::word(c.text);
        ASSERT_TRUE(quoted) << c.text.toStdString();
        EXPECT_EQ(*quoted, c.expected) << c.text.toStdString();
    }
}

TEST(ShellQuote, RefusesNul) {
    const QString withNul = QStringLiteral("rm") + QChar(u'\0') + QStringLiteral(" -rf");
    EXPECT_EQ(ShellQuote::word(withNul), std::unexpected(ShellQuoteError::nulCharacter));
    EXPECT_EQ(ShellQuote::commandLine({"/bin/echo", "fine", withNul}), std::unexpected(ShellQuoteError::nulCharacter));
    EXPECT_EQ(describe(ShellQuoteError::nulCharacter), "A shell command cannot contain a NUL character.");
}

TEST(ShellQuote, CommandLineJoinsQuotedWordsBySpaces) {
    EXPECT_EQ(ShellQuote::commandLine({"/opt/my tool", "-x", "it's"}), "'/opt/my tool' '-x' 'it'\\''s'");
    EXPECT_EQ(ShellQuote::commandLine({}), "");
}

// What zsh makes of the quoted line is the words as they were, nothing expanded.
TEST(ShellQuote, RealZshReadsBackTheWordsAsGiven) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
        GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QStringList words{"printf",
                            "%s|",
                            "",
                            "it's",
                            "''\\'",
                            "$HOME",
                            "`touch nowhere`",
                            "$(exit 3)",
                            "a b\tc\nd",
                            "*",
                            "~",
                            "!!",
                            "{a,b}",
                            "\\",
                            "\"",
                            "; exit 9",
                            QString::fromUtf8("\u00e9")};
    const auto line = ShellQuote::commandLine(words);
    ASSERT_TRUE(line);
    QProcess zsh;
    // -f: no start-up files of this machine's user.
    zsh.start(QStringLiteral("/bin/zsh"), {QStringLiteral("-fc"), *line});
    ASSERT_TRUE(zsh.waitForFinished(30000));
    EXPECT_EQ(zsh.exitCode(), 0);
    QString expected;
    for (const QString& word : words.mid(2)) expected += word + u'|';
    EXPECT_EQ(QString::fromUtf8(zsh.readAllStandardOutput()), expected);
}

}  // namespace
}  // namespace qm::shellquotetests
