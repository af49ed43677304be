#include <gtest/gtest.h>

#include "RemoteKit/Protocol/RemoteFixtures.h"

using namespace qm;
using namespace qm::RemoteFixtures;

namespace {

RemoteTranscriptItem item(const char* id, const char* text,
                          RemoteTranscriptRole role = RemoteTranscriptRole::assistant) {
    return {QString::fromLatin1(id), role, QString::fromLatin1(text), std::nullopt, std::nullopt, std::nullopt};
}

RemoteTranscriptItem appended(const char* id, const char* more) {
    RemoteTranscriptItem change = item(id, "");
    change.appendText = QString::fromLatin1(more);
    return change;
}

RemoteTranscript delta(QList<RemoteTranscriptItem> items) {
    return {.sessionId = QStringLiteral("S"), .items = std::move(items), .isDelta = true};
}

QStringList idsAndTexts(const RemoteTranscript& transcript) {
    QStringList out;
    for (const RemoteTranscriptItem& entry : transcript.items) out.append(entry.id + u'=' + entry.text);
    return out;
}

}  // namespace

TEST(RemoteTranscriptMergeTest, WorkedExample) {
    RemoteTranscriptItem running = item("a1", "Running");
    running.isStreaming = true;
    const RemoteTranscript base{
        .sessionId = QStringLiteral("S"),
        .items = {item("u1", "Run it", RemoteTranscriptRole::user), running,
                  item("t1", "ls", RemoteTranscriptRole::tool)},
        .queued = QList<RemoteQueuedMessage>{{QStringLiteral("q1"), QStringLiteral("then push")}},
        .live = QStringLiteral("npm test")};
    RemoteTranscriptItem more = appended("a1", " tests");
    more.isStreaming = true;
    RemoteTranscript change = delta({more, item("a2", "Done")});
    change.removedIds = QStringList{QStringLiteral("t1")};
    change.live = QString();

    const RemoteTranscript merged = base.merging(change);
    EXPECT_EQ(idsAndTexts(merged), (QStringList{QStringLiteral("u1=Run it"), QStringLiteral("a1=Running tests"),
                                                QStringLiteral("a2=Done")}));
    EXPECT_EQ(merged.items[0], base.items[0]);
    EXPECT_EQ(merged.items[1].isStreaming, true);
    EXPECT_FALSE(merged.items[1].appendText.has_value());
    EXPECT_FALSE(merged.live.has_value());
    EXPECT_EQ(merged.queued, base.queued);
    EXPECT_FALSE(merged.isDelta.has_value());
    EXPECT_FALSE(merged.removedIds.has_value());
    // Neither input changes.
    EXPECT_EQ(base.items.size(), 3);
    EXPECT_EQ(change.items[0].text, QString());
}

TEST(RemoteTranscriptMergeTest, ItemsAreMatchedByTheFirstIdInOrder) {
    const struct {
        const char* name;
        QList<RemoteTranscriptItem> base;
        RemoteTranscript change;
        QStringList expected;
    } cases[] = {
        {"removed and upserted moves to the end",
         {item("a", "1"), item("b", "2"), item("c", "3")},
         [] {
             RemoteTranscript d = delta({item("a", "1!")});
             d.removedIds = QStringList{QStringLiteral("a")};
             return d;
         }(),
         {QStringLiteral("b=2"), QStringLiteral("c=3"), QStringLiteral("a=1!")}},
        {"two appends concatenate",
         {item("a", "x")},
         delta({appended("a", "y"), appended("a", "z")}),
         {QStringLiteral("a=xyz")}},
        {"append to an unknown id is its whole text",
         {item("a", "x")},
         [] {
             RemoteTranscriptItem d = appended("n", "new");
             d.text = QStringLiteral("ignored");
             return delta({d});
         }(),
         {QStringLiteral("a=x"), QStringLiteral("n=new")}},
        {"an item appended earlier in the delta is found again",
         {},
         delta({item("n", "he"), appended("n", "llo")}),
         {QStringLiteral("n=hello")}},
        {"removal deletes every item of the id, an update only the first",
         {item("d", "1"), item("e", "2"), item("d", "3"), item("e", "4")},
         [] {
             RemoteTranscript d = delta({item("e", "two")});
             d.removedIds = QStringList{QStringLiteral("d")};
             return d;
         }(),
         {QStringLiteral("e=two"), QStringLiteral("e=4")}},
        {"an empty delta changes nothing", {item("a", "x")}, delta({}), {QStringLiteral("a=x")}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const RemoteTranscript base{.sessionId = QStringLiteral("S"), .items = test.base};
        EXPECT_EQ(idsAndTexts(base.merging(test.change)), test.expected);
    }

    // An empty append keeps the text but takes the delta item's other fields.
    RemoteTranscriptItem streaming = item("a", "x");
    streaming.isStreaming = true;
    streaming.attachments = QStringList{QStringLiteral("f")};
    const RemoteTranscript base{.sessionId = QStringLiteral("S"), .items = {streaming}};
    const RemoteTranscript merged = base.merging(delta({appended("a", "")}));
    EXPECT_EQ(merged.items[0].text, QStringLiteral("x"));
    EXPECT_FALSE(merged.items[0].isStreaming.has_value());
    EXPECT_FALSE(merged.items[0].attachments.has_value());
}

TEST(RemoteTranscriptMergeTest, FieldsAreReplacedWholeOrKept) {
    const RemoteTranscript base{.sessionId = QStringLiteral("S"),
                                .items = {},
                                .terminalText = QStringLiteral("old"),
                                .screen = RemoteTerminalScreen{{QStringLiteral("$")}, 80, 0, 1},
                                .isDelta = true,
                                .queued = QList<RemoteQueuedMessage>{{QStringLiteral("q1"), QStringLiteral("next")}},
                                .canSteer = true,
                                .view = RemotePresentation::chat,
                                .live = QStringLiteral("working")};

    // Left out: kept as the base had them (a base marked as a delta still takes one).
    const RemoteTranscript kept = base.merging(delta({}));
    RemoteTranscript expected = base;
    expected.isDelta.reset();
    EXPECT_EQ(kept, expected);

    RemoteTranscript change = delta({});
    change.sessionId = QStringLiteral("OTHER");
    change.terminalText = QString();
    change.screen = RemoteTerminalScreen{{QStringLiteral("$ ls")}, 100};
    change.queued = QList<RemoteQueuedMessage>();
    change.canSteer = false;
    change.view = RemotePresentation::terminal;
    change.live = QStringLiteral("compiling");
    const RemoteTranscript replaced = base.merging(change);
    EXPECT_EQ(replaced.sessionId, QStringLiteral("S"));
    EXPECT_EQ(replaced.terminalText, QString());
    EXPECT_FALSE(replaced.screen->cursorRow.has_value());
    EXPECT_FALSE(replaced.screen->cursorColumn.has_value());
    EXPECT_EQ(replaced.screen->columns, 100);
    EXPECT_EQ(replaced.queued, QList<RemoteQueuedMessage>());
    EXPECT_EQ(replaced.canSteer, false);
    EXPECT_EQ(replaced.view, RemotePresentation::terminal);
    EXPECT_EQ(replaced.live, QStringLiteral("compiling"));
}

TEST(RemoteTranscriptMergeTest, AFullTranscriptReplacesTheBaseWhole) {
    const RemoteTranscript base{
        .sessionId = QStringLiteral("S"), .items = {item("a", "x")}, .live = QStringLiteral("busy")};
    for (const std::optional<bool> isDelta : {std::optional<bool>(), std::optional<bool>(false)}) {
        RemoteTranscript full{.sessionId = QStringLiteral("OTHER"), .items = {appended("b", "y")}, .isDelta = isDelta};
        full.removedIds = QStringList{QStringLiteral("a")};
        EXPECT_EQ(base.merging(full), full);
    }
}
