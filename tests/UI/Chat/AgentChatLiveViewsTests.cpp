#include <gtest/gtest.h>

#include <chrono>

#include <QLocale>
#include <QQuickItem>
#include <QSignalSpy>

#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "UI/Chat/AgentChatActivityStrip.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentChatSearchController.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Chat/AgentPlanChecklistValues.h"
#include "UI/Chat/AgentSubagentRoster.h"
#include "UI/Chat/AgentThinkingRowValues.h"
#include "UI/Support/ChatTranscriptFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::chatliveviewstests {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const AgentChatTimestamp kLiveStart = agentChatTimestamp(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));

AgentChatBlock::Thinking thinkingBlock(const QString& text, std::optional<milliseconds> took = std::nullopt) {
    AgentChatBlock::Thinking thinking{QStringLiteral("t"), text, kLiveStart, std::nullopt};
    if (took) thinking.finishedAt = kLiveStart + *took;
    return thinking;
}

QVariantMap thinkingValues(const AgentChatBlock::Thinking& thinking, AgentChatBlockContext context = {},
                           AgentChatBlockViewState state = {}) {
    if (context.now == AgentChatTimestamp{}) context.now = kLiveStart;
    return AgentThinkingRowValues::values(thinking, state, context);
}

// A text of `count` user-perceived characters, each an "e" with a combining accent: two
// code units a character, so a count of code units would cut them apart or miscount.
QString accented(qsizetype count) {
    QString text;
    for (qsizetype i = 0; i < count; ++i) text += QStringLiteral("e\u0301");
    return text;
}

TEST(ThinkingRowValuesTest, TheHeaderNamesHowLongTheThinkingTookOrCountsLive) {
    struct Case {
        std::optional<milliseconds> took;
        milliseconds now;
        QString label;
        bool live;
    };
    const QList<Case> cases = {
        {milliseconds(50), milliseconds(0), QStringLiteral("Thinking"), false},
        {milliseconds(100), milliseconds(0), QStringLiteral("Thinking · 0.1s"), false},
        {milliseconds(12340), milliseconds(0), QStringLiteral("Thinking · 12.3s"), false},
        {milliseconds(12340), milliseconds(99000), QStringLiteral("Thinking · 12.3s"), false},
        {std::nullopt, milliseconds(2600), QStringLiteral("Thinking · 2s"), true},
        {std::nullopt, milliseconds(61999), QStringLiteral("Thinking · 61s"), true},
        // A start a little ahead of the clock counts as no time yet.
        {std::nullopt, milliseconds(-1500), QStringLiteral("Thinking · 0s"), true},
    };
    QLocale::setDefault(QLocale(QLocale::German));
    for (const Case& c : cases) {
        const QVariantMap values =
            thinkingValues(thinkingBlock(QStringLiteral("hmm"), c.took),
                           {.streaming = false, .match = std::nullopt, .now = kLiveStart + c.now});
        EXPECT_EQ(values.value(QStringLiteral("label")).toString(), c.label) << c.label.toStdString();
        EXPECT_EQ(values.value(QStringLiteral("live")).toBool(), c.live) << c.label.toStdString();
    }
    QLocale::setDefault(QLocale::c());
}

TEST(ThinkingRowValuesTest, AStreamingTextShowsItsTailAndAFinishedOneItsWindow) {
    const QVariantMap whole = thinkingValues(thinkingBlock(accented(320)), {.streaming = true});
    EXPECT_EQ(whole.value(QStringLiteral("text")).toString(), accented(320));
    EXPECT_FALSE(whole.value(QStringLiteral("showsFooter")).toBool());

    const QString longer = QStringLiteral("x") + accented(320);
    const QVariantMap tail = thinkingValues(thinkingBlock(longer), {.streaming = true});
    EXPECT_EQ(tail.value(QStringLiteral("text")).toString(), QStringLiteral("…") + accented(300));
    EXPECT_TRUE(tail.value(QStringLiteral("isOpen")).toBool());
    EXPECT_FALSE(tail.value(QStringLiteral("showsFooter")).toBool());

    // Finished, the same text is whole again, closed, and copies whole.
    const QVariantMap finished = thinkingValues(thinkingBlock(longer, milliseconds(3000)));
    EXPECT_EQ(finished.value(QStringLiteral("text")).toString(), longer);
    EXPECT_FALSE(finished.value(QStringLiteral("isOpen")).toBool());
    EXPECT_TRUE(finished.value(QStringLiteral("showsFooter")).toBool());
    EXPECT_FALSE(finished.value(QStringLiteral("showsMore")).toBool());
    EXPECT_EQ(finished.value(QStringLiteral("copyText")).toString(), longer);
    EXPECT_EQ(finished.value(QStringLiteral("copyLabel")).toString(), QStringLiteral("Copy thinking"));

    const QString big = accented(20000);
    AgentChatBlockViewState state;
    const QVariantMap first = thinkingValues(thinkingBlock(big, milliseconds(3000)), {}, state);
    EXPECT_EQ(first.value(QStringLiteral("text")).toString(), accented(8000));
    EXPECT_EQ(first.value(QStringLiteral("remaining")).toLongLong(), 12000);
    EXPECT_TRUE(first.value(QStringLiteral("showsMore")).toBool());
    state.characters = 24000;
    const QVariantMap all = thinkingValues(thinkingBlock(big, milliseconds(3000)), {}, state);
    EXPECT_EQ(all.value(QStringLiteral("remaining")).toLongLong(), 0);
    EXPECT_FALSE(all.value(QStringLiteral("showsMore")).toBool());
    EXPECT_TRUE(all.value(QStringLiteral("showsFooter")).toBool());
}

TEST(ThinkingRowValuesTest, AnEmptyTextSaysSoAndOpensForItsOwnMatchOnly) {
    const QVariantMap empty = thinkingValues(thinkingBlock(QString(), milliseconds(500)));
    EXPECT_EQ(empty.value(QStringLiteral("text")).toString(),
              QStringLiteral("The provider has not shared thinking text."));
    EXPECT_TRUE(empty.value(QStringLiteral("isEmpty")).toBool());
    EXPECT_FALSE(empty.value(QStringLiteral("showsFooter")).toBool());

    AgentChatSearchMatch match{.id = QStringLiteral("m|t|thinking|0|0"),
                               .messageID = QStringLiteral("m"),
                               .blockID = QStringLiteral("t"),
                               .field = AgentChatSearchField::thinking};
    const auto opened = [&](AgentChatSearchField field, bool expanded) {
        match.field = field;
        AgentChatBlockViewState state;
        state.expanded = expanded;
        return thinkingValues(thinkingBlock(QStringLiteral("a"), milliseconds(500)), {.match = match}, state)
            .value(QStringLiteral("isOpen"))
            .toBool();
    };
    EXPECT_TRUE(opened(AgentChatSearchField::thinking, false));
    EXPECT_FALSE(opened(AgentChatSearchField::text, false));
    EXPECT_TRUE(opened(AgentChatSearchField::text, true));
}

TEST(PlanChecklistValuesTest, EachStatusHasItsMarkAndColoursAndAnEmptyPlanKeepsItsTitle) {
    const AgentChatBlock::Plan plan{QStringLiteral("p"),
                                    {{QStringLiteral("a"), QStringLiteral("Read"), AgentPlanEntryStatus::pending},
                                     {QStringLiteral("b"), QStringLiteral("Edit"), AgentPlanEntryStatus::inProgress},
                                     {QStringLiteral("c"), QStringLiteral("Test"), AgentPlanEntryStatus::done}}};
    const QVariantMap values = AgentPlanChecklistValues::values(plan, {});
    EXPECT_EQ(values.value(QStringLiteral("title")).toString(), QStringLiteral("PLAN"));
    const QVariantList entries = values.value(QStringLiteral("entries")).toList();
    ASSERT_EQ(entries.size(), 3);
    struct Look {
        const char* id;
        const char* mark;
        const char* fill;
        const char* ring;
        const char* text;
        bool strong;
    };
    const Look looks[] = {{"a", "empty", "", "chatLineStronger", "chatInkSecondary", false},
                          {"b", "halo", "", "chatBusy", "chatInk", true},
                          {"c", "check", "chatOk", "chatOk", "chatInkTertiary", false}};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap entry = entries[i].toMap();
        EXPECT_EQ(entry.value(QStringLiteral("id")).toString(), QString::fromLatin1(looks[i].id));
        EXPECT_EQ(entry.value(QStringLiteral("mark")).toString(), QString::fromLatin1(looks[i].mark));
        EXPECT_EQ(entry.value(QStringLiteral("fillColor")).toString(), QString::fromLatin1(looks[i].fill));
        EXPECT_EQ(entry.value(QStringLiteral("ringColor")).toString(), QString::fromLatin1(looks[i].ring));
        EXPECT_EQ(entry.value(QStringLiteral("textColor")).toString(), QString::fromLatin1(looks[i].text));
        EXPECT_EQ(entry.value(QStringLiteral("strong")).toBool(), looks[i].strong);
    }
    const QVariantMap empty = AgentPlanChecklistValues::values(AgentChatBlock::Plan{QStringLiteral("q"), {}}, {});
    EXPECT_EQ(empty.value(QStringLiteral("title")).toString(), QStringLiteral("PLAN"));
    EXPECT_TRUE(empty.value(QStringLiteral("entries")).toList().isEmpty());
}

AgentSubagent subagent(const QString& id, AgentSubagentStatus status, std::optional<QString> task = std::nullopt,
                       std::optional<QString> message = std::nullopt, std::optional<QString> path = std::nullopt) {
    return AgentSubagent{.id = id,
                         .path = std::move(path),
                         .task = std::move(task),
                         .model = std::nullopt,
                         .message = std::move(message),
                         .status = status};
}

TEST(SubagentRosterTest, SummaryRowsAndCuts) {
    AgentSubagentRoster roster;
    EXPECT_FALSE(roster.shows());
    const QString longTask = QString(700, u'k');
    roster.update({subagent(QStringLiteral("abcdefghijk"), AgentSubagentStatus::running, longTask),
                   subagent(QStringLiteral("b"), AgentSubagentStatus::completed, QStringLiteral("same"),
                            QStringLiteral("same"), QStringLiteral("team/reviewer")),
                   subagent(QStringLiteral("c"), AgentSubagentStatus::failed, std::nullopt, QStringLiteral("gave up")),
                   subagent(QStringLiteral("d"), AgentSubagentStatus::stopped)},
                  std::nullopt);
    EXPECT_TRUE(roster.shows());
    EXPECT_EQ(roster.summary(), QStringLiteral("4 total · 1 working · 1 done · 1 failed"));
    EXPECT_EQ(roster.activeCount(), 1);
    EXPECT_EQ(roster.headerAccessibleLabel(),
              QStringLiteral("Expand sub-agents, 4 total · 1 working · 1 done · 1 failed"));
    const auto value = [&](const char* key, const char* role) {
        return roster.rows()->value(QString::fromLatin1(key), QString::fromLatin1(role));
    };
    EXPECT_EQ(value("abcdefghijk", "name").toString(), QStringLiteral("Sub-agent abcdefgh"));
    EXPECT_EQ(value("abcdefghijk", "tooltip").toString(), QStringLiteral("abcdefghijk"));
    EXPECT_EQ(value("abcdefghijk", "statusLabel").toString(), QStringLiteral("Working"));
    EXPECT_EQ(value("abcdefghijk", "colorKey").toString(), QStringLiteral("chatBusy"));
    EXPECT_TRUE(value("abcdefghijk", "throbbing").toBool());
    EXPECT_EQ(value("abcdefghijk", "task").toString(), QString(599, u'k') + QStringLiteral("…"));
    EXPECT_EQ(value("abcdefghijk", "accessibleLabel").toString(),
              QStringLiteral("Sub-agent abcdefgh, Working, ") + QString(480, u'k') + QStringLiteral("…"));
    EXPECT_EQ(value("b", "name").toString(), QStringLiteral("reviewer"));
    EXPECT_EQ(value("b", "tooltip").toString(), QStringLiteral("team/reviewer"));
    EXPECT_TRUE(value("b", "showsTask").toBool());
    EXPECT_FALSE(value("b", "showsMessage").toBool());
    EXPECT_FALSE(value("b", "throbbing").toBool());
    EXPECT_TRUE(value("c", "showsMessage").toBool());
    EXPECT_EQ(value("c", "colorKey").toString(), QStringLiteral("chatBadText"));
    EXPECT_EQ(value("c", "accessibleLabel").toString(), QStringLiteral("Sub-agent c, Failed, gave up"));
    EXPECT_EQ(value("d", "accessibleLabel").toString(), QStringLiteral("Sub-agent d, Stopped, delegated work"));
    EXPECT_FALSE(value("d", "showsTask").toBool());

    roster.update({subagent(QStringLiteral("x"), AgentSubagentStatus::stopped),
                   subagent(QStringLiteral("y"), AgentSubagentStatus::stopped)},
                  std::nullopt);
    EXPECT_EQ(roster.summary(), QStringLiteral("2 total"));
    EXPECT_EQ(roster.rows()->count(), 2);
}

// A transcript in a working turn that began at kLiveStart, with `events` applied at its start.
AgentChatTranscript workingTranscript(const QList<AgentChatEvent>& events) {
    AgentChatTranscript transcript;
    transcript.apply(AgentChatEvent(AgentChatEvent::UserMessage{
                         .id = QStringLiteral("u"), .text = QStringLiteral("  fix the build \n"), .attachments = {}}),
                     kLiveStart);
    for (const AgentChatEvent& event : events) transcript.apply(event, kLiveStart);
    transcript.status = AgentChatStatus::working();
    return transcript;
}

TEST(ActivityStripTest, TheTurnClockCountsMinutesAndSecondsFromTheTurnsStart) {
    struct Case {
        milliseconds at;
        QString status;
    };
    const QList<Case> cases = {{milliseconds(0), QStringLiteral("Thinking · turn 0:00")},
                               {milliseconds(59999), QStringLiteral("Thinking · turn 0:59")},
                               {milliseconds(60000), QStringLiteral("Thinking · turn 1:00")},
                               {milliseconds(67000), QStringLiteral("Thinking · turn 1:07")},
                               {milliseconds(3600000), QStringLiteral("Thinking · turn 60:00")},
                               {milliseconds(3725000), QStringLiteral("Thinking · turn 62:05")},
                               {milliseconds(-4000), QStringLiteral("Thinking · turn 0:00")}};
    const AgentChatTranscript transcript = workingTranscript(
        {AgentChatEvent(AgentChatEvent::Activity{AgentChatActivity::of(AgentChatActivity::Kind::thinking)})});
    for (const Case& c : cases)
        EXPECT_EQ(AgentChatActivityStrip::values(transcript, kLiveStart + c.at).statusLine, c.status);

    AgentChatTranscript noStart = transcript;
    noStart.turnStartedAt.reset();
    EXPECT_EQ(AgentChatActivityStrip::values(noStart, kLiveStart + seconds(90)).statusLine,
              QStringLiteral("Thinking · turn 0:00"));
    AgentChatTranscript idle = transcript;
    idle.status = AgentChatStatus::idle();
    EXPECT_FALSE(AgentChatActivityStrip::values(idle, kLiveStart).shows);
}

TEST(ActivityStripTest, TaskDetailAndStallNotice) {
    const AgentChatTranscript retrying = workingTranscript(
        {AgentChatEvent(AgentChatEvent::Activity{AgentChatActivity::retrying(2, 5, 10, std::int64_t(503))})});
    const auto early = AgentChatActivityStrip::values(retrying, kLiveStart + milliseconds(29900));
    EXPECT_EQ(early.statusLine, QStringLiteral("Retrying connection · turn 0:29"));
    EXPECT_TRUE(early.showsTask);
    EXPECT_EQ(early.taskLine, QStringLiteral("Task: fix the build"));
    EXPECT_TRUE(early.showsDetail);
    EXPECT_EQ(early.detail, QStringLiteral("Provider retry 2 of 5 in 10s · HTTP 503."));
    EXPECT_FALSE(early.showsStallNotice);
    const auto stalled = AgentChatActivityStrip::values(retrying, kLiveStart + seconds(30));
    EXPECT_TRUE(stalled.showsStallNotice);
    EXPECT_EQ(stalled.stallNotice,
              QStringLiteral("No new output for 30s. You can keep waiting or use Stop to end this turn."));

    // A running tool's title is the progress and wins over the retry sentence.
    AgentToolCall call;
    call.id = QStringLiteral("c");
    call.title = QStringLiteral("Run make");
    call.status = AgentToolCallStatus::running;
    AgentChatTranscript withTool = retrying;
    withTool.apply(AgentChatEvent(AgentChatEvent::ToolCallStarted{.messageID = std::nullopt, .call = call}),
                   kLiveStart);
    withTool.apply(AgentChatEvent(AgentChatEvent::Activity{AgentChatActivity::retrying(2, 5, 10, std::nullopt)}),
                   kLiveStart);
    EXPECT_EQ(AgentChatActivityStrip::values(withTool, kLiveStart).detail, QStringLiteral("Run make"));

    AgentChatTranscript waiting = workingTranscript({});
    waiting.activity.reset();
    waiting.lastProgressAt.reset();
    const auto quiet = AgentChatActivityStrip::values(waiting, kLiveStart + seconds(600));
    EXPECT_EQ(quiet.statusLine, QStringLiteral("Waiting for response · turn 10:00"));
    EXPECT_FALSE(quiet.showsDetail);
    EXPECT_FALSE(quiet.showsStallNotice);
}

// --- The views in a window, over a real session ------------------------------------------

AgentChatEvent userPrompt(const QString& id, const QString& text) {
    return AgentChatEvent(AgentChatEvent::UserMessage{.id = id, .text = text, .attachments = {}});
}

AgentChatEvent thinkingDelta(const QString& messageID, const QString& blockID, const QString& text) {
    return AgentChatEvent(AgentChatEvent::ThinkingDelta{.messageID = messageID, .blockID = blockID, .text = text});
}

// The live views in the transcript view over a real session.
class LiveViewsFixture : public test::ChatTranscriptFixture {
protected:
    void advance(milliseconds by) {
        ui.clock.advance(by);
        ui.settle();
    }
    QString text(const QString& objectName) const {
        QQuickItem* item = ui.find(objectName);
        return item ? item->property("text").toString() : QString();
    }
    bool shows(const QString& objectName) const {
        QQuickItem* item = ui.find(objectName);
        return item && item->isVisible();
    }
};

TEST_F(LiveViewsFixture, AStreamingThinkingRowOpensByItselfAndItsClockCountsOnlyWhileShown) {
    open({userPrompt(QStringLiteral("u1"), QStringLiteral("first")),
          AgentChatEvent(AgentChatEvent::AssistantText{
              .messageID = QStringLiteral("a1"), .blockID = QStringLiteral("a1-b"), .text = QStringLiteral("done")}),
          AgentChatEvent(AgentChatEvent::TurnCompleted{})});
    // Nothing live is shown: nothing beats.
    EXPECT_EQ(ui.clock.pendingTimers(), 0u);

    report(userPrompt(QStringLiteral("u2"), QStringLiteral("second")));
    report(thinkingDelta(QStringLiteral("a2"), QStringLiteral("t"), QStringLiteral("Let me look")));
    flush();
    ASSERT_TRUE(shows(QStringLiteral("agentThinkingHeader")));
    EXPECT_TRUE(shows(QStringLiteral("agentThinkingBody")));
    EXPECT_EQ(text(QStringLiteral("agentThinkingText")), QStringLiteral("Let me look"));
    EXPECT_FALSE(shows(QStringLiteral("agentThinkingFooter")));
    EXPECT_EQ(text(QStringLiteral("agentThinkingLabel")), QStringLiteral("Thinking · 0s"));

    AgentChatRowListModel* earlier = model->blocks(QStringLiteral("a1"));
    ASSERT_NE(earlier, nullptr);
    QSignalSpy earlierChanged(earlier, &QAbstractItemModel::dataChanged);
    QSignalSpy rowsChanged(model->messages(), &QAbstractItemModel::dataChanged);
    advance(milliseconds(2550));
    EXPECT_EQ(text(QStringLiteral("agentThinkingLabel")), QStringLiteral("Thinking · 2s"));
    advance(seconds(1));
    EXPECT_EQ(text(QStringLiteral("agentThinkingLabel")), QStringLiteral("Thinking · 3s"));
    EXPECT_EQ(text(QStringLiteral("agentChatActivityStatus")), QStringLiteral("Thinking · turn 0:03"));
    // A beat rebuilds the rows that read the time, not the finished reply above.
    EXPECT_EQ(earlierChanged.count(), 0);
    for (const QList<QVariant>& change : rowsChanged)
        EXPECT_NE(change.first().toModelIndex().row(), model->messages()->indexOfKey(QStringLiteral("a1")));

    report(AgentChatEvent(
        AgentChatEvent::ThinkingCompleted{.messageID = QStringLiteral("a2"), .blockID = QStringLiteral("t")}));
    report(AgentChatEvent(AgentChatEvent::TurnCompleted{}));
    flush();
    EXPECT_TRUE(text(QStringLiteral("agentThinkingLabel")).startsWith(QStringLiteral("Thinking · 3.")));
    EXPECT_FALSE(shows(QStringLiteral("agentThinkingBody")));
    EXPECT_FALSE(shows(QStringLiteral("agentChatActivity")));
    EXPECT_EQ(ui.clock.pendingTimers(), 0u);
}

TEST_F(LiveViewsFixture, AThinkingMatchOpensAFinishedRowWideEnoughAndItStaysOpen) {
    const QString thought = QString(9500, u'a') + QStringLiteral("needle") + QString(20000 - 9506, u'a');
    open({userPrompt(QStringLiteral("u1"), QStringLiteral("go")),
          thinkingDelta(QStringLiteral("a1"), QStringLiteral("t"), thought),
          AgentChatEvent(
              AgentChatEvent::ThinkingCompleted{.messageID = QStringLiteral("a1"), .blockID = QStringLiteral("t")}),
          AgentChatEvent(AgentChatEvent::TurnCompleted{})});
    const auto view = [this] {
        return model->blocks(QStringLiteral("a1"))->value(QStringLiteral("t"), QStringLiteral("view")).toMap();
    };
    ASSERT_TRUE(shows(QStringLiteral("agentThinkingHeader")));
    EXPECT_FALSE(shows(QStringLiteral("agentThinkingBody")));
    EXPECT_EQ(view().value(QStringLiteral("remaining")).toLongLong(), 12000);

    model->search()->setQuery(QStringLiteral("needle"));
    flush();
    ASSERT_TRUE(ui.runUntil([&] { return !model->search()->isSearching(); }));
    model->search()->selectNext();
    ui.settle();
    ASSERT_TRUE(model->search()->selectedMatch().has_value());
    EXPECT_TRUE(shows(QStringLiteral("agentThinkingBody")));
    EXPECT_EQ(view().value(QStringLiteral("remaining")).toLongLong(), 4000);
    EXPECT_EQ(view().value(QStringLiteral("showMoreLabel")).toString(), QStringLiteral("Show more · 4,000 remaining"));

    model->search()->clear();
    ui.settle();
    EXPECT_TRUE(shows(QStringLiteral("agentThinkingBody")));
    EXPECT_EQ(text(QStringLiteral("agentThinkingLabel")), QStringLiteral("Thinking"));
    QQuickItem* header = ui.find(QStringLiteral("agentThinkingHeader"));
    ui.reveal(header);
    ui.click(header);
    ui.settle();
    EXPECT_FALSE(shows(QStringLiteral("agentThinkingBody")));
}

TEST_F(LiveViewsFixture, TheActivityStripTicksWhileTheAgentWorksAndWarnsOfSilence) {
    open({userPrompt(QStringLiteral("u1"), QStringLiteral("Make the tests pass")),
          AgentChatEvent(AgentChatEvent::TurnStarted{})});
    ASSERT_TRUE(shows(QStringLiteral("agentChatActivity")));
    EXPECT_EQ(text(QStringLiteral("agentChatActivityTask")), QStringLiteral("Task: Make the tests pass"));
    EXPECT_FALSE(shows(QStringLiteral("agentChatActivityDetail")));
    report(AgentChatEvent(AgentChatEvent::Activity{AgentChatActivity::of(AgentChatActivity::Kind::thinking)}));
    flush();
    advance(seconds(67));
    EXPECT_EQ(text(QStringLiteral("agentChatActivityStatus")), QStringLiteral("Thinking · turn 1:07"));
    EXPECT_TRUE(shows(QStringLiteral("agentChatActivityStall")));
    EXPECT_TRUE(text(QStringLiteral("agentChatActivityStall")).startsWith(QStringLiteral("No new output for 6")));

    report(AgentChatEvent(AgentChatEvent::Activity{AgentChatActivity::retrying(2, 5, 10, std::int64_t(503))}));
    flush();
    EXPECT_FALSE(shows(QStringLiteral("agentChatActivityStall")));
    EXPECT_EQ(text(QStringLiteral("agentChatActivityDetail")),
              QStringLiteral("Provider retry 2 of 5 in 10s · HTTP 503."));
    advance(seconds(29));
    EXPECT_FALSE(shows(QStringLiteral("agentChatActivityStall")));
    advance(seconds(2));
    EXPECT_TRUE(shows(QStringLiteral("agentChatActivityStall")));
    EXPECT_TRUE(text(QStringLiteral("agentChatActivityStall"))
                    .endsWith(QStringLiteral("s. You can keep waiting or use Stop to end this turn.")));

    // The strip leaves with the turn, and its clock with it.
    report(AgentChatEvent(AgentChatEvent::TurnCompleted{}));
    flush();
    EXPECT_FALSE(shows(QStringLiteral("agentChatActivity")));
    EXPECT_EQ(ui.clock.pendingTimers(), 0u);
}

TEST_F(LiveViewsFixture, APlanDrawsOneMarkedLinePerEntry) {
    open({userPrompt(QStringLiteral("u1"), QStringLiteral("go")),
          AgentChatEvent(AgentChatEvent::PlanUpdated{
              .messageID = std::nullopt,
              .entries = {{QStringLiteral("a"), QStringLiteral("Read the code"), AgentPlanEntryStatus::pending},
                          {QStringLiteral("b"), QStringLiteral("Write the fix"), AgentPlanEntryStatus::inProgress},
                          {QStringLiteral("c"), QStringLiteral("Run the tests"), AgentPlanEntryStatus::done}}})});
    ASSERT_TRUE(shows(QStringLiteral("agentPlanChecklist")));
    EXPECT_EQ(text(QStringLiteral("agentPlanTitle")), QStringLiteral("PLAN"));
    const QList<QQuickItem*> texts = ui.findAll(QStringLiteral("agentPlanEntryText"));
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[1]->property("text").toString(), QStringLiteral("Write the fix"));
    QQuickItem* done = ui.find(QStringLiteral("agentPlanEntry-c"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->childItems().first()->property("kind").toString(), QStringLiteral("check"));
}

TEST_F(LiveViewsFixture, TheRosterSummarisesTheSubagentsAndASubagentMatchOpensIt) {
    open(
        {userPrompt(QStringLiteral("u1"), QStringLiteral("delegate")),
         AgentChatEvent(AgentChatEvent::SubagentsUpdated{
             .messageID = std::nullopt,
             .agents = {subagent(QStringLiteral("s1"), AgentSubagentStatus::running, QStringLiteral("scan the logs")),
                        subagent(QStringLiteral("s2"), AgentSubagentStatus::completed, QStringLiteral("read docs")),
                        subagent(QStringLiteral("s3"), AgentSubagentStatus::failed, QStringLiteral("fetch pages"))}})});
    ASSERT_TRUE(shows(QStringLiteral("agentSubagentRoster")));
    EXPECT_EQ(text(QStringLiteral("agentSubagentRosterSummary")),
              QStringLiteral("3 total · 1 working · 1 done · 1 failed"));
    QQuickItem* dot = ui.find(QStringLiteral("agentSubagentRosterDot"));
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(dot->isVisible());
    EXPECT_TRUE(dot->property("throbbing").toBool());
    EXPECT_FALSE(shows(QStringLiteral("agentSubagentRosterList")));
    EXPECT_FALSE(model->roster()->selected());

    model->search()->setQuery(QStringLiteral("logs"));
    flush();
    ASSERT_TRUE(ui.runUntil([&] { return !model->search()->isSearching(); }));
    model->search()->selectNext();
    ui.settle();
    ASSERT_TRUE(model->search()->selectedMatch().has_value());
    ASSERT_EQ(model->search()->selectedMatch()->field, AgentChatSearchField::subagent);
    EXPECT_TRUE(model->roster()->expanded());
    EXPECT_TRUE(model->roster()->selected());
    EXPECT_TRUE(shows(QStringLiteral("agentSubagent-s1")));
    EXPECT_EQ(ui.findAll(QStringLiteral("agentSubagentName")).size(), 3);

    // The selection moving on keeps the card open; the header closes it.
    model->search()->clear();
    ui.settle();
    EXPECT_TRUE(model->roster()->expanded());
    EXPECT_FALSE(model->roster()->selected());
    ui.click(ui.find(QStringLiteral("agentSubagentRosterHeader")));
    ui.settle();
    EXPECT_FALSE(model->roster()->expanded());
    EXPECT_FALSE(shows(QStringLiteral("agentSubagentRosterList")));
}

}  // namespace
}  // namespace qm::chatliveviewstests
