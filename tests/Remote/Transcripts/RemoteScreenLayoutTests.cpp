// Chat rows laid out as a narrow screen, the live tail of an agent's screen, and the keys.
#include <gtest/gtest.h>

#include "Foundation/Text/DisplayText.h"
#include "Remote/Transcripts/RemoteScreenRenderer.h"

using namespace Qt::StringLiterals;

namespace qm::remotescreenlayouttests {
namespace {

const QString kMarker = u"\n… (continues on your computer)"_s;

RemoteTranscriptItem item(RemoteTranscriptRole role, const QString& text, std::optional<QStringList> files = {}) {
    RemoteTranscriptItem row;
    row.id = text.left(8);
    row.role = role;
    row.text = text;
    row.attachments = std::move(files);
    return row;
}

QString words(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) list.append(u"word%1"_s.arg(i % 10));
    return list.join(u' ');
}

TEST(RemoteScreenLayout, WrapsAtSpacesAndCutsLongWords) {
    const QStringList lines = RemoteScreenRenderer::wrapped(words(17), 46);  // 101 characters
    ASSERT_GT(lines.size(), 1);
    EXPECT_EQ(lines.join(u' '), words(17));
    for (const QString& line : lines) EXPECT_LE(line.size(), 46);

    const QString word(100, u'w');
    EXPECT_EQ(RemoteScreenRenderer::wrapped(word, 44),
              (QStringList{QString(44, u'w'), QString(44, u'w'), "wwwwwwwwwwww"}));
    EXPECT_EQ(RemoteScreenRenderer::wrapped(word, 8), QStringList{word});
    EXPECT_EQ(RemoteScreenRenderer::wrapped("", 20), QStringList{""});
    // A character of two code points is never split between lines.
    const QString accents = QString(u"e\u0301"_s).repeated(30);
    const QStringList pieces = RemoteScreenRenderer::wrapped(accents, 20);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(DisplayText::graphemeCount(pieces[0]), 20);
    EXPECT_EQ(pieces.join(QString()), accents);
}

TEST(RemoteScreenLayout, ChatAsAScreenPrefixesRolesAndListsAttachments) {
    const RemoteTerminalScreen screen = RemoteScreenRenderer::logScreen(
        {item(RemoteTranscriptRole::user, words(17), QStringList{"a.txt", "b.png"}),
         item(RemoteTranscriptRole::assistant, "Done.\nAll green."), item(RemoteTranscriptRole::tool, u"Edit ✓"_s),
         item(RemoteTranscriptRole::system, "Model changed")},
        46);
    EXPECT_EQ(screen.columns, 46);
    EXPECT_FALSE(screen.cursorRow);
    EXPECT_FALSE(screen.cursorColumn);
    const QStringList& rows = screen.rows;
    ASSERT_GE(rows.size(), 10);
    EXPECT_TRUE(rows[0].startsWith(u"› word0"_s));
    qsizetype i = 1;
    while (i < rows.size() && rows[i].startsWith(u"  word"_s)) ++i;
    ASSERT_GT(i, 1);
    for (qsizetype r = 0; r < i; ++r) EXPECT_LE(rows[r].size(), 46) << rows[r].toStdString();
    EXPECT_EQ(rows.mid(i, 9), (QStringList{u"  + a.txt"_s, u"  + b.png"_s, "", "Done.", "All green.", "", u"• Edit ✓"_s,
                                           "", "  Model changed"}));

    QList<RemoteTranscriptItem> many;
    for (int n = 0; n < 200; ++n) many.append(item(RemoteTranscriptRole::assistant, QString::number(n)));
    const RemoteTerminalScreen tall = RemoteScreenRenderer::logScreen(many, 46);
    ASSERT_EQ(tall.rows.size(), 300);
    EXPECT_EQ(tall.rows.last(), "199");
}

TEST(RemoteScreenLayout, BorderRows) {
    EXPECT_TRUE(RemoteScreenRenderer::isBorderRow(u"╭─────╮"_s));
    EXPECT_FALSE(RemoteScreenRenderer::isBorderRow(u"─────"_s));
    EXPECT_FALSE(RemoteScreenRenderer::isBorderRow(u"│abcdefghij│"_s));
    EXPECT_TRUE(RemoteScreenRenderer::isBorderRow(u"  ─ ─ ─ ─ ─ ─ ─  "_s));
    // Seven of ten is exactly 70 %: not enough.
    EXPECT_FALSE(RemoteScreenRenderer::isBorderRow(u"───────abc"_s));
    EXPECT_TRUE(RemoteScreenRenderer::isBorderRow(u"────────ab"_s));
}

TEST(RemoteScreenLayout, LiveTailLeavesTheInputBoxOutUnlessTheBottomIsKept) {
    const QStringList screen{
        u"• Running tests"_s,
        u""_s,
        u""_s,
        u"  ok 12 passed"_s,
        u"╭────────────────────────╮"_s,
        u"│ > type here            │"_s,
        u"╰────────────────────────╯"_s,
        u"   "_s,
    };
    EXPECT_EQ(RemoteScreenRenderer::liveTail(screen, RemoteLiveTailBottom::cut, 10),
              u"• Running tests\n\nok 12 passed"_s);
    EXPECT_EQ(RemoteScreenRenderer::liveTail(screen, RemoteLiveTailBottom::keep, 10),
              u"• Running tests\n\nok 12 passed\n> type here"_s);
    EXPECT_EQ(RemoteScreenRenderer::liveTail(screen, RemoteLiveTailBottom::keep, 1), u"> type here"_s);

    // Without a frame the prompt line ends the output.
    EXPECT_EQ(RemoteScreenRenderer::liveTail({"working", QString(u"a\0b"_s), u"› "_s}, RemoteLiveTailBottom::cut, 10),
              u"working\na b"_s);
    EXPECT_EQ(RemoteScreenRenderer::liveTail({"", "  ", u"> prompt"_s}, RemoteLiveTailBottom::cut, 10), std::nullopt);

    QStringList wide;
    for (int n = 0; n < 10; ++n) wide.append(QString(300, QChar(u'a' + n)));
    const std::optional<QString> capped = RemoteScreenRenderer::liveTail(wide, RemoteLiveTailBottom::keep, 10);
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->endsWith(kMarker));
    EXPECT_EQ(capped->size(), 2'000 + kMarker.size());
}

TEST(RemoteScreenLayout, KeyTable) {
    struct Case {
        QString name;
        std::optional<QByteArray> bytes;
    };
    const QList<Case> cases{
        {"enter", "\r"},
        {"esc", "\x1b"},
        {"tab", "\t"},
        {"shift-tab", "\x1b[Z"},
        {"up", "\x1b[A"},
        {"down", "\x1b[B"},
        {"right", "\x1b[C"},
        {"left", "\x1b[D"},
        {"ctrl-c", "\x03"},
        {"backspace", "\x7f"},
        {"y", "y"},
        {"n", "n"},
        {"1", "1"},
        {"9", "9"},
        {"0", std::nullopt},
        {"ENTER", std::nullopt},
        {"Ctrl-C", std::nullopt},
        {" ", std::nullopt},
        {"", std::nullopt},
        {"enter ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteScreenRenderer::keySequence(c.name), c.bytes) << c.name.toStdString();
}

}  // namespace
}  // namespace qm::remotescreenlayouttests
