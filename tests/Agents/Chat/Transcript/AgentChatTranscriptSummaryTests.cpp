#include <gtest/gtest.h>

#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"

using namespace qm;
using namespace qm::chattest;

namespace qm::summarytests {

namespace {

const AgentChatTimestamp t1 = at(1'700'000'000'000'000);

AgentChatMessage message(const QString& id, AgentChatRole role, QList<AgentChatBlock> blocks) {
    return AgentChatMessage{
        .id = id, .role = role, .blocks = std::move(blocks), .attachments = {}, .createdAt = t1, .isStreaming = false};
}

AgentChatMessage user(const QString& text, const QString& id = s("u")) {
    return message(id, AgentChatRole::user, {AgentChatBlock::text(id + s(".text"), text)});
}

AgentChatMessage agent(const QString& text, const QString& id = s("a")) {
    return message(id, AgentChatRole::assistant, {AgentChatBlock::text(id + s(".b"), text)});
}

AgentToolCall call(const char* id, AgentToolCallStatus status, const QString& title) {
    return AgentToolCall{.id = s(id),
                         .kind = AgentToolKind::command,
                         .title = title,
                         .detail = std::nullopt,
                         .status = status,
                         .output = std::nullopt,
                         .diff = std::nullopt,
                         .locations = {},
                         .startedAt = t1,
                         .finishedAt = std::nullopt};
}

AgentPermissionRequest permission(const char* title, std::optional<QString> resolution) {
    return AgentPermissionRequest{.id = s("p"),
                                  .title = s(title),
                                  .detail = {},
                                  .description = {},
                                  .options = {},
                                  .toolCallID = {},
                                  .requestedAt = t1,
                                  .resolution = std::move(resolution),
                                  .resolvedAt = {}};
}

AgentSubagent subagent(const char* id, std::optional<QString> path, std::optional<QString> task,
                       std::optional<QString> message = std::nullopt,
                       AgentSubagentStatus status = AgentSubagentStatus::running) {
    return AgentSubagent{.id = s(id),
                         .path = std::move(path),
                         .task = std::move(task),
                         .model = std::nullopt,
                         .message = std::move(message),
                         .status = status};
}

AgentChatTranscript transcriptOf(QList<AgentChatMessage> messages) {
    AgentChatTranscript transcript;
    transcript.messages = std::move(messages);
    return transcript;
}

}  // namespace

TEST(AgentChatSummaries, PlainTextJoinsTextBlocksOnly) {
    const AgentChatMessage mixed =
        message(s("a"), AgentChatRole::assistant,
                {AgentChatBlock::text(s("1"), s("one")), AgentChatBlock::thinking(s("2"), s("hidden"), t1),
                 AgentChatBlock::toolCall(call("c", AgentToolCallStatus::running, s("ls"))),
                 AgentChatBlock::text(s("3"), s("two\nlines"))});
    EXPECT_EQ(mixed.plainText(), s("one\ntwo\nlines"));
    EXPECT_EQ(agent(s("  exactly as stored ")).plainText(), s("  exactly as stored "));
    EXPECT_EQ(message(s("a"), AgentChatRole::assistant, {}).plainText(), QString());
    const AgentChatMessage twoEmpty =
        message(s("a"), AgentChatRole::assistant, {AgentChatBlock::text(s("1"), {}), AgentChatBlock::text(s("2"), {})});
    EXPECT_EQ(twoEmpty.plainText(), s("\n"));
}

TEST(AgentChatSummaries, TailSpeaksOnlyOfTheLastEightMessages) {
    QList<AgentChatMessage> messages;
    for (int i = 0; i < 20; ++i) messages.append(agent(QStringLiteral("message %1").arg(i), QString::number(i)));
    const QString tail = transcriptOf(messages).tail(100'000);
    EXPECT_FALSE(tail.contains(s("message 11")));
    EXPECT_TRUE(tail.startsWith(s("Agent: message 12\n")));
    EXPECT_TRUE(tail.endsWith(s("Agent: message 19")));
    EXPECT_EQ(tail.count(u'\n'), 7);
}

TEST(AgentChatSummaries, TailWritesLabelledLinesInOrder) {
    AgentChatMessage work = message(s("a"), AgentChatRole::assistant,
                                    {AgentChatBlock::toolCall(call("c", AgentToolCallStatus::running, s("npm test"))),
                                     AgentChatBlock::thinking(s("t"), s("not spoken"), t1),
                                     AgentChatBlock::plan(s("a.plan"), {AgentPlanEntry{s("e"), s("not spoken"), {}}}),
                                     AgentChatBlock::text(s("b"), s("Done."))});
    const AgentChatTranscript transcript =
        transcriptOf({user(s("run the tests")), work, message(s("n"), AgentChatRole::system, {}),
                      message(s("e"), AgentChatRole::system, {AgentChatBlock::text(s("e.t"), s("⚠︎ boom"))})});
    EXPECT_EQ(transcript.tail(1000),
              s("You: run the tests\n[command running] npm test\nAgent: Done.\nNote: ⚠︎ boom"));
}

TEST(AgentChatSummaries, TailWritesPermissionsAndSubagents) {
    const QString longTask(241, u'x');
    const QString exactTask(240, u'y');
    const AgentChatTranscript transcript = transcriptOf(
        {message(s("a"), AgentChatRole::assistant,
                 {AgentChatBlock::permission(permission("Bash", std::nullopt)),
                  AgentChatBlock::permission(permission("Edit", s("Allowed"))),
                  AgentChatBlock::subagents(
                      s("a.subagents"),
                      {subagent("abcdefghij", std::nullopt, std::nullopt),
                       subagent("s2", s("team/reviewer/"), longTask, std::nullopt, AgentSubagentStatus::completed),
                       subagent("s3", s("fixer"), std::nullopt, s("patched it"), AgentSubagentStatus::failed),
                       subagent("s4", s("exact"), exactTask)})})});
    const QStringList lines = transcript.tail(10'000).split(u'\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], s("[permission pending] Bash"));
    EXPECT_EQ(lines[1], s("[permission Allowed] Edit"));
    EXPECT_EQ(lines[2], s("[sub-agent running] Sub-agent abcdefgh: delegated work"));
    EXPECT_EQ(lines[3], s("[sub-agent completed] reviewer: ") + QString(239, u'x') + u'\u2026');
    EXPECT_EQ(lines[4], s("[sub-agent failed] fixer: patched it"));
    EXPECT_EQ(lines[5], s("[sub-agent running] exact: ") + exactTask);
}

TEST(AgentChatSummaries, TailKeepsTheLastCharactersOfALongText) {
    const AgentChatTranscript transcript = transcriptOf({user(s("first line")), agent(s("second line"))});
    const QString whole = s("You: first line\nAgent: second line");
    EXPECT_EQ(transcript.tail(whole.size()), whole);
    EXPECT_EQ(transcript.tail(whole.size() + 5), whole);
    EXPECT_EQ(transcript.tail(9), s("cond line"));
    EXPECT_EQ(transcript.tail(0), QString());
    EXPECT_EQ(AgentChatTranscript().tail(100), QString());
}

TEST(AgentChatSummaries, TailCountsUserPerceivedCharacters) {
    // Two decomposed accents, a flag and a CR LF: each is one character.
    const QString text = s("cafe\u0301\r\n🇫🇷e\u0301");
    const AgentChatTranscript transcript = transcriptOf({agent(text)});
    EXPECT_EQ(transcript.tail(3), s("\r\n🇫🇷e\u0301"));
    EXPECT_EQ(transcript.tail(1), s("e\u0301"));
}

TEST(AgentChatSummaries, CurrentTaskDescriptionReadsTheNewestUserMessage) {
    EXPECT_EQ(AgentChatTranscript().currentTaskDescription(), std::nullopt);
    AgentChatMessage twoTexts =
        message(s("u2"), AgentChatRole::user,
                {AgentChatBlock::text(s("1"), s("\n  fix the")), AgentChatBlock::text(s("2"), s("build \t\n"))});
    EXPECT_EQ(transcriptOf({user(s("old")), agent(s("ok")), twoTexts, agent(s("on it"))}).currentTaskDescription(),
              s("fix the build"));

    // Attachments only: no task, even though an earlier message had one.
    AgentChatMessage attachmentsOnly = message(s("u3"), AgentChatRole::user, {});
    attachmentsOnly.attachments.append(AgentChatAttachment{s("f"), s("a.png"), s("/tmp/a.png"), {}});
    EXPECT_EQ(transcriptOf({user(s("earlier task")), attachmentsOnly}).currentTaskDescription(), std::nullopt);
    EXPECT_EQ(transcriptOf({user(s(" \n "))}).currentTaskDescription(), std::nullopt);

    const QString thousand = QString(400, u'a') + QString(600, u'b');
    EXPECT_EQ(transcriptOf({user(thousand)}).currentTaskDescription(), QString(400, u'a') + QString(200, u'b'));
    // Counted in characters: 600 decomposed letters are 1,200 code units.
    QString accented;
    for (int i = 0; i < 700; ++i) accented += s("e\u0301");
    EXPECT_EQ(transcriptOf({user(accented)}).currentTaskDescription()->size(), 1200);
}

TEST(AgentChatSummaries, LatestAssistantTextSkipsRepliesWithoutText) {
    const AgentChatMessage toolsOnly =
        message(s("a2"), AgentChatRole::assistant,
                {AgentChatBlock::toolCall(call("c", AgentToolCallStatus::running, s("ls")))});
    EXPECT_EQ(transcriptOf({agent(s("the reply"), s("a1")), user(s("next")), toolsOnly}).latestAssistantText(),
              s("the reply"));
    EXPECT_EQ(transcriptOf({agent(s("older"), s("a1")), agent(s("   "), s("a2"))}).latestAssistantText(), s("   "));
    EXPECT_EQ(transcriptOf(
                  {user(s("hi")), message(s("n"), AgentChatRole::system, {AgentChatBlock::text(s("n.t"), s("note"))})})
                  .latestAssistantText(),
              std::nullopt);
}

TEST(AgentChatSummaries, ProgressPrefersAnInProgressPlanEntry) {
    const AgentChatMessage work = message(
        s("a"), AgentChatRole::assistant,
        {AgentChatBlock::plan(s("a.plan"), {AgentPlanEntry{s("1"), s("read the code"), AgentPlanEntryStatus::done},
                                            AgentPlanEntry{s("2"), s("write tests"), AgentPlanEntryStatus::inProgress},
                                            AgentPlanEntry{s("3"), s("ship"), AgentPlanEntryStatus::inProgress}}),
         AgentChatBlock::toolCall(call("c", AgentToolCallStatus::running, s("npm test")))});
    EXPECT_EQ(transcriptOf({user(s("go")), work}).currentProgressDetail(), s("write tests"));
}

TEST(AgentChatSummaries, ProgressPassesOverPlansWithoutWorkInProgress) {
    const AgentChatMessage work =
        message(s("a"), AgentChatRole::assistant,
                {AgentChatBlock::plan(s("a.plan"), {AgentPlanEntry{s("1"), s("read"), AgentPlanEntryStatus::done},
                                                    AgentPlanEntry{s("2"), s("write"), AgentPlanEntryStatus::pending}}),
                 AgentChatBlock::toolCall(call("c1", AgentToolCallStatus::pending, s("first call"))),
                 AgentChatBlock::toolCall(call("c2", AgentToolCallStatus::running, QString(400, u'z'))),
                 AgentChatBlock::toolCall(call("c3", AgentToolCallStatus::succeeded, s("finished call")))});
    EXPECT_EQ(transcriptOf({user(s("go")), work}).currentProgressDetail(), QString(300, u'z'));
}

TEST(AgentChatSummaries, ProgressLooksOnlyAfterTheNewestUserMessage) {
    const AgentChatMessage earlier = message(
        s("a"), AgentChatRole::assistant, {AgentChatBlock::toolCall(call("c", AgentToolCallStatus::running, s("ls")))});
    AgentChatTranscript transcript = transcriptOf({earlier, user(s("next"))});
    EXPECT_EQ(transcript.currentProgressDetail(), std::nullopt);
    transcript.activity = AgentChatActivity::retrying(2, 5, 10, 503);
    EXPECT_EQ(transcript.currentProgressDetail(), s("Provider retry 2 of 5 in 10s · HTTP 503."));
    transcript.activity = AgentChatActivity::of(AgentChatActivity::Kind::tool);
    EXPECT_EQ(transcript.currentProgressDetail(), std::nullopt);

    // Without any user message the whole list is the window.
    EXPECT_EQ(transcriptOf({earlier}).currentProgressDetail(), s("ls"));
}

TEST(AgentChatSummaries, ProgressIgnoresFinishedToolCalls) {
    const AgentChatMessage done =
        message(s("a"), AgentChatRole::assistant,
                {AgentChatBlock::toolCall(call("c1", AgentToolCallStatus::succeeded, s("ok"))),
                 AgentChatBlock::toolCall(call("c2", AgentToolCallStatus::failed, s("bad")))});
    AgentChatTranscript transcript = transcriptOf({user(s("go")), done});
    EXPECT_EQ(transcript.currentProgressDetail(), std::nullopt);
    transcript.activity = AgentChatActivity::diagnostic(s("compiling"));
    EXPECT_EQ(transcript.currentProgressDetail(), s("compiling"));
}

TEST(AgentChatSummaries, SubagentsComeFromTheNewestRoster) {
    EXPECT_TRUE(transcriptOf({user(s("hi")), agent(s("yo"))}).subagents().isEmpty());
    const QList<AgentSubagent> older{subagent("s1", s("one"), s("a")), subagent("s2", s("two"), s("b"))};
    const QList<AgentSubagent> newer{subagent("s3", s("three"), s("c"))};
    const AgentChatTranscript transcript =
        transcriptOf({message(s("a1"), AgentChatRole::assistant, {AgentChatBlock::subagents(s("a1.subagents"), older)}),
                      message(s("a2"), AgentChatRole::assistant,
                              {AgentChatBlock::subagents(s("x"), newer), AgentChatBlock::text(s("t"), s("after"))})});
    EXPECT_EQ(transcript.subagents(), newer);
}

}  // namespace qm::summarytests
