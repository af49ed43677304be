#include <gtest/gtest.h>

#include <map>

#include "Core/AppShell/TypedConversationTranscript.h"

namespace qm {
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

TEST_F(TypedConversationTranscriptTest, TheBoundsDropTheOldestButNeverTheLastMessage) {
    transcript.maximumMessages = 3;
    transcript.ingest(window("abcde"), 40, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("cde"));
    EXPECT_TRUE(transcript.omittedEarlierMessages);

    // A line the bound dropped does not come back while its window still shows it.
    transcript.ingest(window("abcdef"), 40, false);
    EXPECT_EQ(names(transcript.messages), QStringLiteral("def"));

    // Bytes count speakers and texts in UTF-8: "You" is 3, "é" 2, "€" 3, "😀" 4.
    TypedConversationTranscript bytes;
    bytes.maximumUTF8Bytes = 3 + 2 + 3 + 3 + 3 + 4;
    bytes.ingest({{id('x'), QStringLiteral("You"), QStringLiteral("é")},
                  {id('y'), QStringLiteral("You"), QStringLiteral("€")},
                  {id('z'), QStringLiteral("You"), QString::fromUtf8("😀")}},
                 40, false);
    EXPECT_EQ(names(bytes.messages), QStringLiteral("xyz"));
    EXPECT_FALSE(bytes.omittedEarlierMessages);
    bytes.maximumUTF8Bytes -= 1;
    bytes.ingest({{id('x'), QStringLiteral("You"), QStringLiteral("é")},
                  {id('y'), QStringLiteral("You"), QStringLiteral("€")},
                  {id('z'), QStringLiteral("You"), QString::fromUtf8("😀")}},
                 40, false);
    EXPECT_EQ(names(bytes.messages), QStringLiteral("yz"));

    // One message alone stays even when it is over both bounds.
    TypedConversationTranscript single;
    single.maximumMessages = 0;
    single.maximumUTF8Bytes = 1;
    single.ingest(window("ab"), 40, false);
    EXPECT_EQ(single.messages.size(), 1);
    EXPECT_TRUE(single.omittedEarlierMessages);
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
}  // namespace qm
