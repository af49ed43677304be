// What the phone is sent as a card changes, and that merging it back gives what was built.
#include <gtest/gtest.h>

#include "Remote/Transcripts/RemoteTranscriptBuilder.h"

using namespace Qt::StringLiterals;

namespace qm::remotetranscriptdeltatests {
namespace {

RemoteTranscriptItem row(const QString& id, const QString& text,
                         RemoteTranscriptRole role = RemoteTranscriptRole::assistant) {
    RemoteTranscriptItem item;
    item.id = id;
    item.role = role;
    item.text = text;
    return item;
}

RemoteTranscript chat(QList<RemoteTranscriptItem> items) {
    RemoteTranscript transcript;
    transcript.sessionId = u"6F1E0D5C-1111-4A2B-9C3D-000000000001"_s;
    transcript.items = std::move(items);
    transcript.queued = QList<RemoteQueuedMessage>();
    transcript.canSteer = false;
    transcript.view = RemotePresentation::chat;
    return transcript;
}

std::optional<RemoteTranscript> deltaOf(const RemoteTranscript& old, const RemoteTranscript& next,
                                        RemoteAppending appending = RemoteAppending::appendText) {
    return RemoteTranscriptBuilder::delta(old, next, appending);
}

TEST(RemoteTranscriptDelta, GrowingRowSendsOnlyItsNewEndAndMergesBackWhole) {
    const RemoteTranscript old = chat({row("u", "hi", RemoteTranscriptRole::user), row("a/1", "Hel")});
    const RemoteTranscript next = chat({row("u", "hi", RemoteTranscriptRole::user), row("a/1", "Hello")});

    const std::optional<RemoteTranscript> delta = deltaOf(old, next);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->isDelta, true);
    ASSERT_EQ(delta->items.size(), 1);
    EXPECT_EQ(delta->items[0].id, "a/1");
    EXPECT_EQ(delta->items[0].text, "");
    EXPECT_EQ(delta->items[0].appendText, u"lo"_s);
    EXPECT_FALSE(delta->view);
    EXPECT_FALSE(delta->queued);
    EXPECT_EQ(old.merging(*delta), next);

    const std::optional<RemoteTranscript> whole = deltaOf(old, next, RemoteAppending::wholeRows);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->items.size(), 1);
    EXPECT_EQ(whole->items[0].text, "Hello");
    EXPECT_FALSE(whole->items[0].appendText);
    EXPECT_EQ(old.merging(*whole), next);
}

TEST(RemoteTranscriptDelta, RowsThatDoNotGrowAtACharacterBoundaryAreSentWhole) {
    struct Case {
        QString old;
        QString next;
    };
    // A combining accent joins the last character; a shrunk or rewritten text is no append.
    for (const Case& c : {Case{u"e"_s, u"e\u0301"_s}, Case{u"Hello"_s, u"Hell"_s}, Case{u"Hallo"_s, u"Hello!"_s},
                          Case{u"\U0001F44D"_s, u"\U0001F44D\U0001F3FD"_s}}) {
        const RemoteTranscript old = chat({row("a/1", c.old)});
        const RemoteTranscript next = chat({row("a/1", c.next)});
        const std::optional<RemoteTranscript> delta = deltaOf(old, next);
        ASSERT_TRUE(delta) << c.next.toStdString();
        ASSERT_EQ(delta->items.size(), 1);
        EXPECT_EQ(delta->items[0].text, c.next);
        EXPECT_FALSE(delta->items[0].appendText);
        EXPECT_EQ(old.merging(*delta), next);
    }
}

TEST(RemoteTranscriptDelta, Table) {
    const RemoteTranscript base = chat({row("u", "run", RemoteTranscriptRole::user), row("a/1", "ok")});
    RemoteQueuedMessage follow;
    follow.id = "q1";
    follow.text = "next";

    struct Case {
        const char* name;
        std::function<void(RemoteTranscript&)> change;
        std::function<void(const RemoteTranscript&)> check;
    };
    const QList<Case> cases{
        {"row removed", [](RemoteTranscript& t) { t.items.removeFirst(); },
         [](const RemoteTranscript& d) {
             EXPECT_EQ(d.removedIds, QStringList{"u"});
             EXPECT_TRUE(d.items.isEmpty());
         }},
        {"row added", [](RemoteTranscript& t) { t.items.append(row("a/2", "more")); },
         [](const RemoteTranscript& d) {
             ASSERT_EQ(d.items.size(), 1);
             EXPECT_EQ(d.items[0].text, "more");
             EXPECT_FALSE(d.removedIds);
         }},
        {"queue filled", [&](RemoteTranscript& t) { t.queued = QList<RemoteQueuedMessage>{follow}; },
         [&](const RemoteTranscript& d) {
             EXPECT_EQ(d.queued, QList<RemoteQueuedMessage>{follow});
             EXPECT_EQ(d.canSteer, false);
             EXPECT_TRUE(d.items.isEmpty());
         }},
        {"steering allowed", [](RemoteTranscript& t) { t.canSteer = true; },
         [](const RemoteTranscript& d) {
             EXPECT_EQ(d.queued, QList<RemoteQueuedMessage>());
             EXPECT_EQ(d.canSteer, true);
         }},
        {"live appears", [](RemoteTranscript& t) { t.live = u"building…"_s; },
         [](const RemoteTranscript& d) {
             EXPECT_EQ(d.live, u"building…"_s);
             EXPECT_FALSE(d.queued);
         }},
        {"as a screen",
         [](RemoteTranscript& t) {
             t.items.clear();
             t.queued.reset();
             t.canSteer.reset();
             t.screen = RemoteTerminalScreen{{"› run"}, 46, std::nullopt, std::nullopt};
             t.view = RemotePresentation::terminal;
         },
         [](const RemoteTranscript& d) {
             EXPECT_EQ(d.removedIds, (QStringList{"u", "a/1"}));
             EXPECT_EQ(d.queued, QList<RemoteQueuedMessage>());
             EXPECT_EQ(d.canSteer, false);
             ASSERT_TRUE(d.screen);
             EXPECT_EQ(d.screen->rows, QStringList{"› run"});
             EXPECT_FALSE(d.view);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteTranscript next = base;
        c.change(next);
        const std::optional<RemoteTranscript> delta = deltaOf(base, next);
        ASSERT_TRUE(delta);
        EXPECT_EQ(delta->isDelta, true);
        EXPECT_EQ(delta->sessionId, base.sessionId);
        c.check(*delta);
        RemoteTranscript merged = base.merging(*delta);
        merged.view = next.view;  // a delta never carries the view
        if (!next.queued) {
            // The phone is told the queue emptied; the screen form simply has none.
            merged.queued.reset();
            merged.canSteer.reset();
        }
        EXPECT_EQ(merged, next);
    }
}

TEST(RemoteTranscriptDelta, LiveThatDisappearsIsClearedWithAnEmptyText) {
    RemoteTranscript old = chat({row("a/1", "ok")});
    old.live = u"compiling"_s;
    RemoteTranscript next = old;
    next.live.reset();
    const std::optional<RemoteTranscript> delta = deltaOf(old, next);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->live, u""_s);
    EXPECT_EQ(old.merging(*delta), next);
}

TEST(RemoteTranscriptDelta, NothingIsSentForNothingAndAnotherCardIsSentWhole) {
    const RemoteTranscript base = chat({row("u", "run", RemoteTranscriptRole::user), row("a/1", "ok")});
    EXPECT_FALSE(deltaOf(base, base));

    RemoteTranscript reordered = base;
    std::swap(reordered.items[0], reordered.items[1]);
    reordered.view = RemotePresentation::terminal;
    EXPECT_FALSE(deltaOf(base, reordered)) << "view or order alone is no change";

    EXPECT_EQ(RemoteTranscriptBuilder::delta(std::nullopt, base, RemoteAppending::appendText), base);
    RemoteTranscript other = base;
    other.sessionId = u"6F1E0D5C-1111-4A2B-9C3D-000000000002"_s;
    EXPECT_EQ(deltaOf(base, other), other);
}

}  // namespace
}  // namespace qm::remotetranscriptdeltatests
