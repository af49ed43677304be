#include <gtest/gtest.h>

#include <map>

#include "Core/AppShell/TypedConversationTranscript.h"

namespace qm::typedconversationtranscripttests {
namespace {

using Message = TypedConversationTranscript::Message;

// Messages named by a letter; the same letter is the same id throughout a test.
class TypedConversationTranscriptTest : public ::testing::Test {
protected:
    QUuid id(char name) {
        auto [it, added] = ids.try_emplace(name);
        if (added) it->second = QUuid::createUuid();
        return it->second;
    }
    Message msg(char name, const QString& text = {}) {
        return {id(name), QStringLiteral("You"), text.isEmpty() ? QString(QLatin1Char(name)) : text};
    }
    QList<Message> window(const char* names) {
        QList<Message> result;
        for (const char* c = names; *c != 0; ++c) result.append(msg(*c));
        return result;
    }
    QString names(const QList<Message>& messages) {
        QString result;
        for (const Message& m : messages)
            for (const auto& [name, uuid] : ids)
                if (uuid == m.id) result.append(QLatin1Char(name));
        return result;
    }
    QString names(const QList<QUuid>& list) {
        QString result;
        for (const QUuid& uuid : list)
            for (const auto& [name, known] : ids)
                if (known == uuid) result.append(QLatin1Char(name));
        return result;
    }

    std::map<char, QUuid> ids;
    TypedConversationTranscript transcript;
};

TEST_F(TypedConversationTranscriptTest, LinesThatScrollOutOfAFullWindowStayAndWithdrawnLinesGo) {
    transcript.ingest(window("abc"), 3, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("abc"));

    // A full window that brought d pushed a out of view: a stays as history.
    transcript.ingest(window("bcd"), 3, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("abcd"));
    EXPECT_EQ(names(transcript.previousLiveIDs), QStringLiteral("bcd"));

    // Below the limit nothing scrolled: a line missing from the window was withdrawn.
    transcript.ingest(window("bd"), 3, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("abd"));

    // Two new lines in a full window keep the two oldest of the previous one only.
    transcript.ingest(window("bd"), 2, false);
    transcript.ingest(window("ef"), 2, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("abdef"));
    transcript.ingest(window("fg"), 2, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("abdefg"));
    EXPECT_FALSE(transcript.omittedEarlierMessages);
}

TEST_F(TypedConversationTranscriptTest, LiveLinesReplaceTheirMessageInPlaceAndNewOnesAppend) {
    transcript.ingest(window("ab"), 40, false);
    transcript.ingest({msg('a', QStringLiteral("a grows")), msg('b'), msg('c')}, 40, false);
    ASSERT_EQ(names(transcript.messages), QStringLiteral("abc"));
    EXPECT_EQ(transcript.messages.first().text, QStringLiteral("a grows"));
}

TEST_F(TypedConversationTranscriptTest, AnEmptyWindowDropsTheLastWindowOrEverything) {
    transcript.ingest(window("ab"), 40, false);
    transcript.previousLiveIDs.clear();  // a and b are history now
    transcript.ingest(window("cd"), 40, false);
    transcript.omittedEarlierMessages = true;

    transcript.ingest({}, 40, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("ab"));
    EXPECT_TRUE(transcript.previousLiveIDs.isEmpty());
    EXPECT_TRUE(transcript.omittedEarlierMessages);

    transcript.ingest(window("e"), 40, false);
    transcript.ingest({}, 40, true);
    EXPECT_TRUE(transcript.messages.isEmpty());
    EXPECT_TRUE(transcript.previousLiveIDs.isEmpty());
    EXPECT_FALSE(transcript.omittedEarlierMessages);
}

QList<Message> typedTranscriptNumbered(qsizetype count) {
    QList<Message> result;
    for (qsizetype i = 0; i < count; ++i)
        result.append({QUuid::createUuid(), QStringLiteral("You"), QString::number(i)});
    return result;
}

TEST_F(TypedConversationTranscriptTest, TheMessageCapDropsTheOldestAndMarksTheOmission) {
    const QList<Message> exact = typedTranscriptNumbered(512);
    transcript.ingest(exact, 1000, false);
    EXPECT_EQ(transcript.messages.size(), 512);
    EXPECT_FALSE(transcript.omittedEarlierMessages);

    QList<Message> over = exact;
    over.append({QUuid::createUuid(), QStringLiteral("Quillmere"), QStringLiteral("one more")});
    transcript.ingest(over, 1000, false);
    ASSERT_EQ(transcript.messages.size(), 512);
    EXPECT_EQ(transcript.messages.first().text, QStringLiteral("1"));
    EXPECT_EQ(transcript.messages.last().text, QStringLiteral("one more"));
    EXPECT_TRUE(transcript.omittedEarlierMessages);

    // The dropped line is still in the live window: it does not come back.
    transcript.ingest(over, 1000, false);
    EXPECT_EQ(transcript.messages.first().text, QStringLiteral("1"));
}

TEST_F(TypedConversationTranscriptTest, TheSizeCapCountsUtf8BytesButKeepsOneMessage) {
    // "You" is 3 bytes and "é" 2: 1,999,999 bytes, then 2,000,000 exactly with the one-byte "x".
    const Message big{id('a'), QStringLiteral("You"), QString(999'998, QChar(0xE9))};
    const Message tiny{id('b'), QStringLiteral("You"), QString()};
    transcript.ingest({big}, 40, false);
    transcript.ingest({big, {id('c'), QString(), QStringLiteral("x")}}, 40, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("ac"));
    EXPECT_FALSE(transcript.omittedEarlierMessages);
    transcript.ingest({big, {id('c'), QString(), QStringLiteral("x")}, tiny}, 40, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("cb"));
    EXPECT_TRUE(transcript.omittedEarlierMessages);

    // Three million bytes alone stay; with a second message the first goes.
    TypedConversationTranscript huge;
    const Message giant{id('g'), QStringLiteral("Quillmere"), QString(3'000'000, QLatin1Char('x'))};
    huge.ingest({giant}, 40, false);
    EXPECT_EQ(names(huge.messages), QStringLiteral("g"));
    EXPECT_FALSE(huge.omittedEarlierMessages);
    huge.ingest({giant, msg('h')}, 40, false);
    EXPECT_EQ(names(huge.messages), QStringLiteral("h"));
    EXPECT_TRUE(huge.omittedEarlierMessages);
}

TEST_F(TypedConversationTranscriptTest, TheExportJoinsSpeakerAndTextAndLeavesBlankMessagesOut) {
    EXPECT_EQ(transcript.text(), QString());
    transcript.ingest({{id('a'), QStringLiteral("You"), QStringLiteral("hello")}}, 40, false);
    EXPECT_EQ(transcript.text(), QStringLiteral("You\nhello"));
    transcript.ingest({{id('a'), QStringLiteral("You"), QStringLiteral("hello")},
                       {id('b'), QStringLiteral("Quillmere"), QStringLiteral(" \n\t")},
                       {id('c'), QStringLiteral("Quillmere"), QStringLiteral("hi there")}},
                      40, false);
    EXPECT_EQ(transcript.text(), QStringLiteral("You\nhello\n\nQuillmere\nhi there"));
    transcript.previousLiveIDs.clear();  // a new typed segment: the history stays
    transcript.ingest({{id('d'), QStringLiteral("You"), QStringLiteral("  indented\nsecond line")}}, 40, false);
    EXPECT_EQ(transcript.text(), QStringLiteral("You\nhello\n\nQuillmere\nhi there\n\nYou\n  indented\nsecond line"));
    transcript.omittedEarlierMessages = true;
    EXPECT_FALSE(transcript.text().contains(QStringLiteral("omitted")));
}

TEST_F(TypedConversationTranscriptTest, ThePreviousWindowIsTheLastLimitLiveIdsAndAtLeastOne) {
    transcript.ingest(window("abcd"), 2, false);
    EXPECT_EQ(names(transcript.previousLiveIDs), QStringLiteral("cd"));
    transcript.ingest(window("abcd"), 0, false);
    EXPECT_EQ(names(transcript.previousLiveIDs), QStringLiteral("d"));
    transcript.ingest(window("ab"), 40, false);
    EXPECT_EQ(names(transcript.previousLiveIDs), QStringLiteral("ab"));
}

}  // namespace
}  // namespace qm::typedconversationtranscripttests
