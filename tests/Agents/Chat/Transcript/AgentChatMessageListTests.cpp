#include <gtest/gtest.h>

#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"

using namespace qm;
using namespace qm::chattest;

namespace qm::messagelisttests {

namespace {

using E = AgentChatEvent;
using Kind = AgentChatStatus::Kind;
using S = AgentToolCallStatus;

const AgentChatTimestamp t1 = at(1'700'000'000'000'000);
const AgentChatTimestamp t2 = at(1'700'000'001'000'000);

AgentToolCall call(const char* id, S status = S::running) {
    return AgentToolCall{.id = s(id),
                         .kind = AgentToolKind::command,
                         .title = s("make"),
                         .detail = std::nullopt,
                         .status = status,
                         .output = std::nullopt,
                         .diff = std::nullopt,
                         .locations = {},
                         .startedAt = t1,
                         .finishedAt = std::nullopt};
}

AgentPermissionRequest permission(const char* id) {
    return AgentPermissionRequest{.id = s(id),
                                  .title = s("Run make"),
                                  .detail = {},
                                  .description = {},
                                  .options = {},
                                  .toolCallID = {},
                                  .requestedAt = t1,
                                  .resolution = {},
                                  .resolvedAt = {}};
}

E::ToolCallUpdated finished(const char* id) { return E::ToolCallUpdated{.id = s(id), .status = S::succeeded}; }

const AgentChatBlock& blockIn(const AgentChatTranscript& t, qsizetype message, qsizetype block) {
    return t.messages[message].blocks[block];
}

std::optional<S> toolStatusIn(const AgentChatTranscript& t, qsizetype message, qsizetype block) {
    const std::optional<AgentToolCall> found = blockIn(t, message, block).toolCallValue();
    return found ? std::optional(found->status) : std::nullopt;
}

QStringList ids(const AgentChatTranscript& t) {
    QStringList result;
    for (const AgentChatMessage& message : t.messages) result.append(message.id);
    return result;
}

// A prompt and a reply that holds one of each open thing: a text, a running command, a
// pending permission, a sub-agent roster and, last, open thinking; the reply streams.
AgentChatTranscript busyChat() {
    AgentChatTranscript t;
    t.apply(E::UserMessage{s("u1"), s("build it"), {}}, t1);
    t.apply(E::AssistantTextDelta{s("a1"), s("a1.text"), s("On it")}, t1);
    t.apply(E::ToolCallStarted{s("a1"), call("c1")}, t1);
    t.apply(E::PermissionRequested{s("a1"), permission("p1")}, t1);
    t.apply(E::SubagentsUpdated{s("a1"), {AgentSubagent{.id = s("w"), .status = AgentSubagentStatus::running}}}, t1);
    t.apply(E::ThinkingDelta{s("a1"), s("a1.think"), s("hmm")}, t1);
    return t;
}

}  // namespace

TEST(AgentChatMessageList, ACutTranscriptForgetsTheMessagesCutAway) {
    AgentChatTranscript t = busyChat();
    ASSERT_EQ(t.pendingPermissions().size(), 1);
    t.messages.resize(1);
    EXPECT_TRUE(t.pendingPermissions().isEmpty());
    EXPECT_TRUE(t.subagents().isEmpty());

    const AgentChatMessageList cut = t.messages;
    t.apply(finished("c1"), t2);
    t.apply(E::PermissionResolved{s("p1"), s("Allowed")}, t2);
    t.apply(E::ThinkingCompleted{s("a1"), s("a1.think")}, t2);
    t.apply(E::TurnCompleted{s("end_turn")}, t2);
    EXPECT_EQ(t.messages, cut);
    EXPECT_EQ(t.status.kind, Kind::idle);

    // The reply's id is free again: it starts a new message, no continuation.
    t.apply(E::AssistantTextDelta{s("a1"), s("a1.text"), s("Again")}, t2);
    EXPECT_EQ(ids(t), (QStringList{s("u1"), s("a1")}));
    EXPECT_EQ(t.messages[1].plainText(), s("Again"));
    EXPECT_TRUE(t.messages[1].isStreaming);
    t.apply(E::UserMessage{s("u2"), s("next"), {}}, t2);
    EXPECT_FALSE(t.messages[1].isStreaming);

    // Padding adds empty messages that take nothing of the old ones.
    t.messages.resize(5);
    EXPECT_EQ(t.messages.size(), 5);
    t.apply(E::AssistantTextDelta{s("a1"), s("a1.more"), s("!")}, t2);
    EXPECT_EQ(t.messages.size(), 6);
    EXPECT_EQ(t.messages[5].id, s("a1~5"));
}

TEST(AgentChatMessageList, AHistoryReplayedBeforeTheLiveMessagesFindsBoth) {
    // As a reopened card merges them: the saved history first, the card's own messages after.
    AgentChatTranscript current;
    current.apply(E::UserMessage{s("live"), s("and the docs?"), {}}, t1);
    current.apply(E::ToolCallStarted{std::nullopt, call("c-live")}, t1);
    AgentChatTranscript merged = current;
    merged.messages.clear();
    EXPECT_TRUE(merged.messages.isEmpty());
    merged.apply(E::UserMessage{s("h-u"), s("fix it"), {}}, t1);
    merged.apply(E::AssistantText{s("h-a"), s("h-a.text"), s("Fixed")}, t1);
    merged.apply(E::TurnCompleted{s("hydrated")}, t1);
    merged.messages.append(current.messages);
    ASSERT_EQ(merged.messages.size(), 4);
    EXPECT_EQ(merged.messages[2].id, s("live"));

    // The newest prompt is the live one: the old reply's id continues after it.
    merged.apply(E::AssistantTextDelta{s("h-a"), s("h-a.more"), s("More")}, t2);
    ASSERT_EQ(merged.messages.size(), 5);
    EXPECT_EQ(merged.messages[4].id, s("h-a~4"));
    EXPECT_EQ(merged.currentTaskDescription(), s("and the docs?"));
    merged.apply(finished("c-live"), t2);
    EXPECT_EQ(toolStatusIn(merged, 3, 0), S::succeeded);
    // The live reply still streamed and is finished by the next prompt.
    EXPECT_TRUE(merged.messages[3].isStreaming);
    merged.apply(E::UserMessage{s("next"), s("thanks"), {}}, t2);
    EXPECT_FALSE(merged.messages[3].isStreaming);
    EXPECT_FALSE(merged.messages[4].isStreaming);

    // A list appended to itself is copied whole.
    merged.messages.append(merged.messages);
    EXPECT_EQ(merged.messages.size(), 12);
}

TEST(AgentChatMessageList, ReorderedOrReplacedMessagesAreFoundWhereTheyNowAre) {
    AgentChatTranscript t;
    t.apply(E::ToolCallStarted{s("a"), call("c")}, t1);
    t.apply(E::UserMessage{s("u"), s("go on"), {}}, t1);
    t.apply(E::AssistantText{s("b"), s("b.text"), s("B")}, t1);
    t.messages = QList{t.messages[2], t.messages[1], t.messages[0]};
    EXPECT_EQ(ids(t), (QStringList{s("b"), s("u"), s("a")}));

    t.apply(finished("c"), t2);
    EXPECT_EQ(toolStatusIn(t, 2, 0), S::succeeded);
    // "a" is newer than the prompt now: it takes the text itself, no continuation.
    t.apply(E::AssistantTextDelta{s("a"), s("a.text"), s("A")}, t2);
    EXPECT_EQ(ids(t), (QStringList{s("b"), s("u"), s("a")}));
    EXPECT_EQ(t.messages[2].plainText(), s("A"));

    // Another chat's messages of the same length: none of this chat's ids answer any more.
    AgentChatTranscript other;
    other.apply(E::UserMessage{s("v"), s("other"), {}}, t1);
    other.apply(E::ToolCallStarted{s("d"), call("c2")}, t1);
    other.apply(E::PermissionRequested{s("d"), permission("p2")}, t1);
    other.apply(E::ToolCallStarted{s("e"), call("c3")}, t1);
    t.messages = other.messages.list();
    const AgentChatMessageList replaced = t.messages;
    t.apply(finished("c"), t2);
    t.apply(E::PermissionResolved{s("p1"), s("Allowed")}, t2);
    EXPECT_EQ(t.messages, replaced);
    ASSERT_EQ(t.pendingPermissions().size(), 1);
    EXPECT_EQ(t.pendingPermissions()[0].id, s("p2"));
    t.apply(finished("c2"), t2);
    EXPECT_EQ(toolStatusIn(t, 1, 0), S::succeeded);
    t.apply(E::AssistantTextDelta{s("a"), s("a.text"), s("new")}, t2);
    EXPECT_EQ(ids(t), (QStringList{s("v"), s("d"), s("e"), s("a")}));
    t.apply(E::TurnCompleted{s("interrupted")}, t2);
    EXPECT_EQ(toolStatusIn(t, 2, 0), S::cancelled);
    EXPECT_TRUE(t.pendingPermissions().isEmpty());
}

TEST(AgentChatMessageList, TheNewestOfMessagesSharingAnIdTakesTheirEvents) {
    const auto message = [](const char* id, AgentChatRole role) {
        return AgentChatMessage{.id = s(id), .role = role, .blocks = {}, .attachments = {}, .createdAt = t1};
    };
    AgentChatTranscript t;
    t.messages = QList{message("a", AgentChatRole::assistant), message("u", AgentChatRole::user),
                       message("a", AgentChatRole::assistant), message("a", AgentChatRole::system)};
    t.apply(E::AssistantTextDelta{s("a"), s("a.text"), s("x")}, t1);
    ASSERT_EQ(t.messages.size(), 4);
    EXPECT_EQ(t.messages[2].plainText(), s("x"));
    t.apply(E::ThinkingText{s("a"), s("a.think"), s("why")}, t1);
    t.apply(E::ThinkingCompleted{s("a"), s("a.think")}, t2);
    EXPECT_EQ(std::get<AgentChatBlock::Thinking>(blockIn(t, 2, 1).value).finishedAt, t2);
    EXPECT_TRUE(t.messages[0].blocks.isEmpty());
}

TEST(AgentChatMessageList, ABlockReplacedByAnotherKindIsNoLongerFoundAsTheOld) {
    AgentChatTranscript t;
    t.apply(E::ToolCallStarted{s("m"), call("x")}, t1);
    // A permission card with the call's id takes the call's place.
    t.apply(E::PermissionRequested{s("m"), permission("x")}, t1);
    ASSERT_EQ(t.messages[0].blocks.size(), 1);
    ASSERT_TRUE(std::holds_alternative<AgentPermissionRequest>(blockIn(t, 0, 0).value));
    const AgentChatMessageList withCard = t.messages;
    t.apply(finished("x"), t2);
    EXPECT_EQ(t.messages, withCard);
    t.apply(E::TurnCompleted{s("end_turn")}, t2);
    EXPECT_EQ(t.status.kind, Kind::needsApproval);
    EXPECT_EQ(t.pendingPermissions().size(), 1);

    // A text with a call's id takes its place too; the call reported again is a new block.
    t.apply(E::ToolCallStarted{s("m"), call("y")}, t2);
    t.apply(E::AssistantText{s("m"), s("y"), s("plain")}, t2);
    t.apply(E::Exited{0}, t2);
    ASSERT_EQ(t.messages.size(), 1);
    EXPECT_EQ(t.messages[0].plainText(), s("plain"));
    t.apply(E::ToolCallStarted{s("m"), call("y")}, t2);
    ASSERT_EQ(t.messages[0].blocks.size(), 3);
    EXPECT_EQ(toolStatusIn(t, 0, 2), S::running);
    EXPECT_EQ(t.currentProgressDetail(), s("make"));

    // A settled permission asked again is pending again.
    t.apply(E::PermissionResolved{s("x"), s("Allowed")}, t2);
    EXPECT_TRUE(t.pendingPermissions().isEmpty());
    t.apply(E::PermissionRequested{s("m"), permission("x")}, t2);
    EXPECT_EQ(t.pendingPermissions().size(), 1);
}

TEST(AgentChatMessageList, ACopyGoesOnWithoutTheOther) {
    AgentChatTranscript original = busyChat();
    AgentChatTranscript copy = original;
    copy.apply(E::TurnCompleted{s("interrupted")}, t2);
    copy.apply(E::UserMessage{s("u2"), s("next"), {}}, t2);
    EXPECT_EQ(toolStatusIn(copy, 1, 1), S::cancelled);
    EXPECT_TRUE(copy.pendingPermissions().isEmpty());

    EXPECT_EQ(toolStatusIn(original, 1, 1), S::running);
    ASSERT_EQ(original.pendingPermissions().size(), 1);
    EXPECT_TRUE(original.messages[1].isStreaming);
    original.apply(finished("c1"), t2);
    original.apply(E::AssistantTextDelta{s("a1"), s("a1.text"), s("!")}, t2);
    EXPECT_EQ(toolStatusIn(original, 1, 1), S::succeeded);
    EXPECT_EQ(original.messages.size(), 2);
    EXPECT_EQ(original.messages[1].plainText(), s("On it!"));
    EXPECT_EQ(original.subagents().size(), 1);
    EXPECT_EQ(toolStatusIn(copy, 1, 1), S::cancelled);
    EXPECT_EQ(copy.messages.size(), 3);
}

TEST(AgentChatMessageList, ALongChatFindsItsOldestMessagesAndCallsAsItsNewest) {
    // Enough exchanges that the oldest ids sit in the shared part of the index and the
    // newest in the part each copy writes.
    constexpr int kExchanges = 5'000;
    const auto id = [](const char* kind, int i) { return s(kind) + QString::number(i); };
    AgentChatTranscript t;
    for (int i = 0; i < kExchanges; ++i) {
        t.apply(E::UserMessage{id("u", i), s("go"), {}}, t1);
        t.apply(E::AssistantTextDelta{id("a", i), id("a", i) + s(".text"), s("x")}, t1);
        AgentToolCall started = call("c");
        started.id = id("c", i);
        t.apply(E::ToolCallStarted{id("a", i), started}, t1);
    }
    ASSERT_EQ(t.messages.size(), 2 * kExchanges);
    const AgentChatTranscript before = t;

    for (const int i : {0, kExchanges / 2, kExchanges - 2}) {
        AgentChatTranscript later = before;
        later.apply(finished(id("c", i).toUtf8().constData()), t2);
        EXPECT_EQ(toolStatusIn(later, 2 * i + 1, 1), S::succeeded) << i;
        // Its own block still takes deltas in the old reply; a new block continues it.
        later.apply(E::AssistantTextDelta{id("a", i), id("a", i) + s(".text"), s("y")}, t2);
        EXPECT_EQ(later.messages[2 * i + 1].plainText(), s("xy")) << i;
        later.apply(E::AssistantTextDelta{id("a", i), id("a", i) + s(".more"), s("z")}, t2);
        ASSERT_EQ(later.messages.size(), 2 * kExchanges + 1) << i;
        EXPECT_EQ(later.messages.last().id, id("a", i) + s("~") + QString::number(2 * kExchanges)) << i;
        EXPECT_EQ(later.messages.last().plainText(), s("z")) << i;
    }
    // The copies wrote only to themselves.
    EXPECT_EQ(t, before);
    t.apply(E::TurnCompleted{s("interrupted")}, t2);
    EXPECT_EQ(toolStatusIn(t, 1, 1), S::cancelled);
    EXPECT_EQ(toolStatusIn(t, 2 * kExchanges - 1, 1), S::cancelled);
}

}  // namespace qm::messagelisttests
