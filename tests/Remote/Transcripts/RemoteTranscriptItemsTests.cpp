// The rows a native chat's messages become on the phone, and the texts of its session row.
#include <gtest/gtest.h>

#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Foundation/Text/DisplayText.h"
#include "Remote/Transcripts/RemoteTranscriptBuilder.h"

using namespace Qt::StringLiterals;

namespace qm::remotetranscriptitemstests {
namespace {

const QString kMarker = u"\n… (continues on your computer)"_s;

AgentChatMessage message(const QString& id, AgentChatRole role, QList<AgentChatBlock> blocks, bool streaming = false) {
    AgentChatMessage m;
    m.id = id;
    m.role = role;
    m.blocks = std::move(blocks);
    m.isStreaming = streaming;
    return m;
}

AgentChatMessage userMessage(const QString& id, const QString& text, const QStringList& attachments = {}) {
    AgentChatMessage m = message(id, AgentChatRole::user, {AgentChatBlock::text(id + "-t", text)});
    for (const QString& name : attachments) m.attachments.append({name + "-id", name, "/tmp/" + name});
    return m;
}

AgentToolCall toolCall(const QString& id, const QString& title, AgentToolCallStatus status) {
    AgentToolCall call;
    call.id = id;
    call.title = title;
    call.status = status;
    return call;
}

AgentChatTranscript transcriptOf(QList<AgentChatMessage> messages) {
    AgentChatTranscript transcript;
    transcript.messages = AgentChatMessageList(std::move(messages));
    return transcript;
}

TEST(RemoteTranscriptItems, MessagesBecomeRowsWithStableIdsRolesAndMarks) {
    AgentPermissionRequest asked;
    asked.id = "p1";
    asked.title = "Run the tests";
    AgentPermissionRequest answered = asked;
    answered.id = "p2";
    answered.resolution = "Allowed once";
    const QList<AgentPlanEntry> plan{{"1", "a", AgentPlanEntryStatus::done},
                                     {"2", "b", AgentPlanEntryStatus::done},
                                     {"3", "c", AgentPlanEntryStatus::inProgress},
                                     {"4", "d", AgentPlanEntryStatus::pending},
                                     {"5", "e", AgentPlanEntryStatus::pending}};
    const AgentChatTranscript transcript = transcriptOf({
        userMessage("m1", "  fix the build \n", {"log.txt", "shot.png"}),
        message("m2", AgentChatRole::assistant,
                {AgentChatBlock::thinking("k", "hmm", {}), AgentChatBlock::text("b1", " Looking. "),
                 AgentChatBlock::toolCall(toolCall("t1", "Read main.cpp", AgentToolCallStatus::running)),
                 AgentChatBlock::toolCall(toolCall("t2", "", AgentToolCallStatus::succeeded)),
                 AgentChatBlock::toolCall(toolCall("t3", "Edit", AgentToolCallStatus::failed)),
                 AgentChatBlock::toolCall(toolCall("t4", "Shell", AgentToolCallStatus::denied)),
                 AgentChatBlock::toolCall(toolCall("t5", "Grep", AgentToolCallStatus::unverified)),
                 AgentChatBlock::permission(asked), AgentChatBlock::permission(answered),
                 AgentChatBlock::plan("pl", plan), AgentChatBlock::subagents("s", {}), AgentChatBlock::text("b2", " ")},
                true),
        message("m3", AgentChatRole::system, {AgentChatBlock::text("x", "Model changed")}),
        userMessage("m4", "   "),
    });

    const QList<RemoteTranscriptItem> rows = RemoteTranscriptBuilder::items(transcript);
    struct Expected {
        QString id;
        RemoteTranscriptRole role;
        QString text;
        std::optional<bool> streaming;
    };
    const QList<Expected> expected{
        {"m1", RemoteTranscriptRole::user, "fix the build", std::nullopt},
        {"m2/b1", RemoteTranscriptRole::assistant, "Looking.", true},
        {"m2/t1", RemoteTranscriptRole::tool, u"Read main.cpp …"_s, std::nullopt},
        {"m2/t2", RemoteTranscriptRole::tool, u"✓"_s, std::nullopt},
        {"m2/t3", RemoteTranscriptRole::tool, u"Edit ✗"_s, std::nullopt},
        {"m2/t4", RemoteTranscriptRole::tool, "Shell denied", std::nullopt},
        {"m2/t5", RemoteTranscriptRole::tool, "Grep", std::nullopt},
        {"m2/p1", RemoteTranscriptRole::system, "Asked to run the tests", std::nullopt},
        {"m2/p2", RemoteTranscriptRole::system, u"Asked to run the tests — Allowed once"_s, std::nullopt},
        {"m2/pl", RemoteTranscriptRole::tool, "Plan: 2 of 5 steps done", std::nullopt},
        {"m3", RemoteTranscriptRole::system, "Model changed", std::nullopt},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].id.toStdString());
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].role, expected[i].role);
        EXPECT_EQ(rows[i].text, expected[i].text);
        EXPECT_EQ(rows[i].isStreaming, expected[i].streaming);
        EXPECT_FALSE(rows[i].appendText);
    }
    EXPECT_EQ(rows[0].attachments, (QStringList{"log.txt", "shot.png"}));
    EXPECT_FALSE(rows[1].attachments);
}

TEST(RemoteTranscriptItems, LongTextsAreCutByCharactersWithTheMarker) {
    const QString exact(6'000, u'a');
    const AgentChatTranscript transcript = transcriptOf({
        userMessage("long", exact + u'b'),
        userMessage("exact", exact),
        // 5,999 letters and then one character of two code points where the cut falls.
        userMessage("cluster", QString(5'999, u'a') + u"e\u0301"_s + u"z"_s),
        userMessage("only-file", " \n ", {"a.pdf"}),
    });
    const QList<RemoteTranscriptItem> rows = RemoteTranscriptBuilder::items(transcript);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].text, exact + kMarker);
    EXPECT_EQ(DisplayText::graphemeCount(rows[0].text), 6'000 + 31);
    EXPECT_EQ(rows[1].text, exact);
    EXPECT_EQ(rows[2].text, QString(5'999, u'a') + u"e\u0301"_s + kMarker);
    EXPECT_EQ(rows[3].text, "");
    EXPECT_EQ(rows[3].attachments, QStringList{"a.pdf"});
}

TEST(RemoteTranscriptItems, OnlyTheLastSixtyMessagesAndTheNewestRowsWithinTheBudget) {
    QList<AgentChatMessage> many;
    for (int i = 0; i < 61; ++i) many.append(userMessage(QString::number(i), "m" + QString::number(i)));
    const QList<RemoteTranscriptItem> rows = RemoteTranscriptBuilder::items(transcriptOf(many));
    ASSERT_EQ(rows.size(), 60);
    EXPECT_EQ(rows.first().id, "1");

    const QString huge(200'000, u'x');
    const auto assistant = [&](const QString& id) {
        return message(id, AgentChatRole::assistant, {AgentChatBlock::text("b", huge)});
    };
    // Each text is cut to 30,000 characters and the marker: nine fit, the tenth would not.
    QList<AgentChatMessage> big;
    for (int i = 0; i < 11; ++i) big.append(assistant(QString::number(i)));
    const QList<RemoteTranscriptItem> fitted = RemoteTranscriptBuilder::items(transcriptOf(big));
    ASSERT_EQ(fitted.size(), 9);
    EXPECT_EQ(fitted.first().id, "2/b");

    AgentChatMessage system = message("s", AgentChatRole::system, {AgentChatBlock::text("b", QString(400'000, u'y'))});
    AgentChatMessage system2 = system;
    system2.id = "s2";
    const QList<RemoteTranscriptItem> alone = RemoteTranscriptBuilder::items(transcriptOf({system, system2}));
    ASSERT_EQ(alone.size(), 1) << "the newest row is sent even over the budget";
    EXPECT_EQ(alone[0].id, "s2");
}

TEST(RemoteTranscriptItems, StatusLineDetailAndFirstRequest) {
    AgentToolCall open = toolCall("t1", "Run cargo test", AgentToolCallStatus::running);
    open.detail = " cargo test --all ";
    open.locations = {"src/lib.rs", "Run cargo test", "src/lib.rs"};
    const AgentChatTranscript transcript = transcriptOf({
        userMessage("u1", "Please fix the failing tests in the parser"),
        message("a1", AgentChatRole::assistant,
                {AgentChatBlock::text("b", QString(200, u'r')), AgentChatBlock::toolCall(open),
                 AgentChatBlock::toolCall(toolCall("t2", "Done one", AgentToolCallStatus::succeeded))}),
    });
    using State = RemoteSessionState;
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcript, State::starting), u"Starting"_s);
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcript, State::ready), QString(140, u'r'));
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcriptOf({}), State::ready), u"Ready"_s);
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcript, State::working), u"Run cargo test"_s);
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcriptOf({}), State::working), u"Working"_s);
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcript, State::needsYou), u"Waiting for your OK"_s);
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcript, State::error), std::nullopt);
    EXPECT_EQ(RemoteTranscriptBuilder::statusLine(transcript, State::exited), u"Exited"_s);

    AgentPermissionRequest request;
    request.id = "p";
    request.title = "Run";
    request.toolCallID = "t1";
    request.description = " the description ";
    EXPECT_EQ(RemoteTranscriptBuilder::permissionDetail(request, transcript),
              u"Run cargo test\ncargo test --all\nsrc/lib.rs"_s);
    request.detail = "  rm -rf build ";
    EXPECT_EQ(RemoteTranscriptBuilder::permissionDetail(request, transcript), u"rm -rf build"_s);
    request.detail = " ";
    request.toolCallID = "missing";
    EXPECT_EQ(RemoteTranscriptBuilder::permissionDetail(request, transcript), u"the description"_s);
    request.description.reset();
    EXPECT_EQ(RemoteTranscriptBuilder::permissionDetail(request, transcript), std::nullopt);

    EXPECT_EQ(RemoteTranscriptBuilder::firstRequest(transcript), u"Please fix the failing tests in the parser"_s);
    EXPECT_EQ(RemoteTranscriptBuilder::firstRequest(transcriptOf({userMessage("u", "  "), userMessage("v", "later")})),
              std::nullopt);
}

}  // namespace
}  // namespace qm::remotetranscriptitemstests
