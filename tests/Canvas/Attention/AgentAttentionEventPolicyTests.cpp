#include <gtest/gtest.h>

#include "Canvas/Attention/AgentAttentionEventPolicy.h"

namespace qm::agentattentioneventpolicytests {
namespace {

using namespace AgentAttentionEventPolicy;
using Kind = AgentAttentionKind;

const QString terminal = QStringLiteral("0F8E6A52-3C1D-4B8E-9A7F-2D5C6B4E1A90");
const QString task = QStringLiteral("5A1B2C3D-0000-4000-8000-00000000ABCD");
const QString live = QStringLiteral("attention-") + terminal + QStringLiteral("-3");

CoalesceInput question(std::optional<QString> message, int epoch = 3) {
    CoalesceInput input;
    input.kind = Kind::needsYou;
    input.terminalID = terminal;
    input.attentionMessage = std::move(message);
    input.currentAttentionEpoch = epoch;
    return input;
}

CoalesceInput withLive(CoalesceInput input, std::optional<QString> liveMessage,
                       std::optional<double> leftAgo = std::nullopt) {
    input.liveAttentionEventID = live;
    input.liveAttentionMessage = std::move(liveMessage);
    input.secondsSinceTerminalLeftAttention = leftAgo;
    return input;
}

CoalesceInput run(Kind kind, std::optional<QString> taskID, bool hasLive) {
    CoalesceInput input;
    input.kind = kind;
    input.terminalID = terminal;
    input.taskID = std::move(taskID);
    input.secondsSinceLastEventForTerminal = 0.1;  // the burst floor is for questions only
    if (hasLive) input.liveAttentionEventID = live;
    return input;
}

CoalesceInput recent(CoalesceInput input, std::optional<double> lastEventAgo) {
    input.secondsSinceLastEventForTerminal = lastEventAgo;
    return input;
}

TEST(AgentAttentionEventPolicy, Coalesce) {
    const QString next = QStringLiteral("attention-") + terminal + QStringLiteral("-4");
    const QString taskEvent = QStringLiteral("task-") + task;
    const struct {
        const char* name;
        CoalesceInput input;
        CoalesceDecision expected;
    } cases[] = {
        {"finished without a task", run(Kind::finished, std::nullopt, true),
         CoalesceDecision::suppress("no task identity")},
        {"failed without a task", run(Kind::failed, std::nullopt, false),
         CoalesceDecision::suppress("no task identity")},
        {"finished", run(Kind::finished, task, false), CoalesceDecision::emit(taskEvent, false)},
        {"failed replaces the open question", run(Kind::failed, task, true),
         CoalesceDecision::withdrawThenEmit(live, taskEvent)},
        {"same question, never left", withLive(question("Allow?"), "Allow?"), CoalesceDecision::refreshExisting(live)},
        {"same question, left 29.9 s ago", withLive(question("Allow?"), "Allow?", 29.9),
         CoalesceDecision::refreshExisting(live)},
        {"same question, left 30 s ago", withLive(question("Allow?"), "Allow?", 30),
         CoalesceDecision::withdrawThenEmit(live, next)},
        {"both without message", withLive(question(std::nullopt), std::nullopt),
         CoalesceDecision::refreshExisting(live)},
        {"live without message, new with one", withLive(question("Allow?"), std::nullopt),
         CoalesceDecision::withdrawThenEmit(live, next)},
        {"messages differ in case", withLive(question("allow?"), "Allow?"),
         CoalesceDecision::withdrawThenEmit(live, next)},
        {"messages differ in spaces", withLive(question("Allow? "), "Allow?"),
         CoalesceDecision::withdrawThenEmit(live, next)},
        {"no live, last event 4.9 s ago", recent(question("Allow?"), 4.9),
         CoalesceDecision::suppress("event burst floor")},
        {"no live, last event 5 s ago", recent(question("Allow?"), 5), CoalesceDecision::emit(next, true)},
        {"no live, no earlier event", recent(question("Allow?"), std::nullopt), CoalesceDecision::emit(next, true)},
        {"first question of a terminal", question("Allow?", 0),
         CoalesceDecision::emit(QStringLiteral("attention-") + terminal + QStringLiteral("-1"), true)},
        {"eighth question", question("Allow?", 7),
         CoalesceDecision::emit(QStringLiteral("attention-") + terminal + QStringLiteral("-8"), true)},
    };
    for (const auto& c : cases) EXPECT_EQ(coalesce(c.input), c.expected) << c.name;
}

TEST(AgentAttentionEventPolicy, CopyTexts) {
    const struct {
        CopyInput input;
        Copy expected;
    } cases[] = {
        {{Kind::finished, "Claude Code", "  Refactor parser \n", std::nullopt, true, std::nullopt},
         {"Refactor parser finished", "Claude Code finished its run."}},
        {{Kind::finished, "Claude Code", "Refactor parser", "Website", false, std::nullopt},
         {"Refactor parser finished", QString::fromUtf8("In Website \u2014 Claude Code finished its run.")}},
        {{Kind::finished, "Claude Code", "Refactor parser", "Website", true, std::nullopt},
         {"Refactor parser finished", "Claude Code finished its run."}},
        {{Kind::finished, "Claude Code", "Refactor parser", std::nullopt, false, std::nullopt},
         {"Refactor parser finished", "Claude Code finished its run."}},
        {{Kind::needsYou, "Codex", "codex", std::nullopt, true, std::nullopt},
         {"Codex needs you", "Codex is waiting on an answer."}},
        {{Kind::needsYou, "Codex", "codex", std::nullopt, true, " \n\t "},
         {"Codex needs you", "Codex is waiting on an answer."}},
        {{Kind::needsYou, "Claude Code", "CLAUDE CODE", "Website", false, "  Allow edit of main.cpp?\n"},
         {"Claude Code needs you", QString::fromUtf8("In Website \u2014 Allow edit of main.cpp?")}},
        {{Kind::failed, "Gemini CLI", "", std::nullopt, true, std::nullopt},
         {"Gemini CLI stopped with an error", "Gemini CLI stopped before finishing."}},
        {{Kind::failed, "Gemini CLI", "   ", std::nullopt, true, std::nullopt},
         {"Gemini CLI stopped with an error", "Gemini CLI stopped before finishing."}},
    };
    for (const auto& c : cases) {
        const Copy result = copy(c.input);
        EXPECT_EQ(result.title, c.expected.title) << c.input.terminalTitle.toStdString();
        EXPECT_EQ(result.body, c.expected.body) << c.input.terminalTitle.toStdString();
    }
}

TEST(AgentAttentionEventPolicy, BannerOnlyWhenAllowedAndNotAlreadySeen) {
    const BannerContext looking{true, true, true, Kind::needsYou, true, true, false, true};
    EXPECT_FALSE(shouldPostBanner(looking));
    // Any one of the four "looking at it" conditions failing lets the banner through.
    for (auto member :
         {&BannerContext::appIsActive, &BannerContext::mainWindowVisible, &BannerContext::isFocusedCard}) {
        BannerContext away = looking;
        away.*member = false;
        EXPECT_TRUE(shouldPostBanner(away));
    }
    BannerContext occluded = looking;
    occluded.appIsOccluded = true;
    EXPECT_TRUE(shouldPostBanner(occluded));

    BannerContext elsewhere = looking;
    elsewhere.appIsActive = false;
    elsewhere.notifyOnFinished = false;
    for (const auto& [kind, expected] :
         {std::pair{Kind::finished, false}, {Kind::failed, true}, {Kind::needsYou, true}}) {
        elsewhere.eventKind = kind;
        EXPECT_EQ(shouldPostBanner(elsewhere), expected) << rawValue(kind).toStdString();
    }
    elsewhere.eventKind = Kind::failed;
    for (auto member : {&BannerContext::isAuthorized, &BannerContext::bannersEnabled}) {
        BannerContext refused = elsewhere;
        refused.*member = false;
        EXPECT_FALSE(shouldPostBanner(refused));
    }
}

TEST(AgentAttentionKind, RawValues) {
    for (const auto& [kind, raw] :
         {std::pair{Kind::finished, "finished"}, {Kind::failed, "failed"}, {Kind::needsYou, "needsYou"}}) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(AgentAttentionKinds::fromRawValue(raw), kind);
    }
    EXPECT_EQ(AgentAttentionKinds::fromRawValue("needsyou"), std::nullopt);
}

}  // namespace
}  // namespace qm::agentattentioneventpolicytests
