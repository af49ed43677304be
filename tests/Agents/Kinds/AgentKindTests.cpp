#include <gtest/gtest.h>

#include <QJsonArray>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentProfile.h"

using namespace qm;

namespace {

struct KindRow {
    AgentKind kind;
    const char* raw;
    const char* display;
    const char* executable;
    AgentTint tint;
};

const KindRow kKinds[] = {
    {AgentKind::shell, "shell", "Terminal", nullptr, {0.62, 0.68, 0.76, 1}},
    {AgentKind::claude, "claude", "Claude Code", "claude", {0.91, 0.51, 0.28, 1}},
    {AgentKind::codex, "codex", "Codex", "codex", {0.42, 0.78, 0.65, 1}},
    {AgentKind::gemini, "gemini", "Gemini CLI", "gemini", {0.48, 0.62, 0.94, 1}},
    {AgentKind::opencode, "opencode", "OpenCode", "opencode", {0.78, 0.62, 0.92, 1}},
    {AgentKind::cursor, "cursor", "Cursor (Composer)", "cursor-agent", {0.92, 0.55, 0.75, 1}},
    {AgentKind::grok, "grok", "Grok Build", "grok", {0.86, 0.88, 0.92, 1}},
};

}  // namespace

TEST(AgentKind, EachKindHasItsTextsColourAndRoundTripsThroughItsRawValue) {
    QList<AgentKind> order;
    for (const KindRow& row : kKinds) {
        SCOPED_TRACE(row.raw);
        order.append(row.kind);
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(displayName(row.kind), row.display);
        EXPECT_EQ(executableName(row.kind), row.executable ? std::optional<QString>(row.executable) : std::nullopt);
        EXPECT_EQ(tint(row.kind), row.tint);
        EXPECT_EQ(AgentKinds::fromRawValue(row.raw), row.kind);
        EXPECT_EQ(AgentKinds::fromJson(QJsonValue(rawValue(row.kind))), row.kind);
        EXPECT_EQ(AgentKinds::parse(displayName(row.kind)), row.kind);
        for (const QString& alias : spokenTargetAliases(row.kind)) EXPECT_EQ(alias, alias.toLower());
    }
    EXPECT_EQ(AgentKinds::allCases(), order);
}

TEST(AgentKind, ListsForTheVoiceModelKeepDeclarationOrder) {
    EXPECT_EQ(AgentKinds::schemaValues(),
              QStringList({"shell", "claude", "codex", "gemini", "opencode", "cursor", "grok"}));
    const QList<AgentKind> coding = AgentKinds::codingAgents();
    EXPECT_EQ(coding, QList<AgentKind>({AgentKind::claude, AgentKind::codex, AgentKind::gemini, AgentKind::opencode,
                                        AgentKind::cursor, AgentKind::grok}));
    EXPECT_EQ(AgentKinds::semanticPlannerCatalog(),
              "shell = a plain command-line terminal with no coding agent; "
              "claude = Anthropic's Claude Code terminal coding agent; "
              "codex = OpenAI's Codex command-line coding agent; "
              "gemini = Google's Gemini CLI coding agent; "
              "opencode = the provider-neutral open-source OpenCode coding agent; "
              "cursor = Cursor's Composer command-line coding agent; "
              "grok = xAI's Grok Build command-line coding agent");
    EXPECT_EQ(spokenTargetAliases(AgentKind::codex), QStringList({"codex", "kodex", "openai codex", "openai code",
                                                                  "code x", "cortex agent", "cortex terminal"}));
}

TEST(AgentKind, ParseIgnoresCaseAndPunctuationButMatchesWholeNamesOnly) {
    const struct {
        const char* text;
        std::optional<AgentKind> expected;
    } cases[] = {
        {"Claude Code", AgentKind::claude},
        {"claude-code", AgentKind::claude},
        {"CLAUDE_CODE", AgentKind::claude},
        {"cloud code", AgentKind::claude},
        {"claude code please", std::nullopt},
        {"claud", std::nullopt},
        {"Cursor (Composer)", AgentKind::cursor},
        {"cursor-agent", AgentKind::cursor},
        {"OpenAI Codex", AgentKind::codex},
        {"code x", AgentKind::codex},
        {"cortex agent", std::nullopt},
        {"xAI Grok", AgentKind::grok},
        {"SpaceX AI Grok", AgentKind::grok},
        {"Open Code", AgentKind::opencode},
        {"gemini.cli", AgentKind::gemini},
        {"Terminal", AgentKind::shell},
        {"zsh", AgentKind::shell},
        {"", std::nullopt},
        {"  -- ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AgentKinds::parse(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(AgentKind, OnlyExactRawValuesDecode) {
    EXPECT_EQ(AgentKinds::fromRawValue("Claude"), std::nullopt);
    EXPECT_EQ(AgentKinds::parse("Claude"), AgentKind::claude);
    EXPECT_EQ(AgentKinds::fromJson(QJsonValue("terminal")), std::nullopt);
    EXPECT_EQ(AgentKinds::parse("terminal"), AgentKind::shell);
    EXPECT_EQ(AgentKinds::fromJson(QJsonValue(1)), std::nullopt);
    EXPECT_EQ(AgentKinds::fromJson(QJsonValue()), std::nullopt);
}

TEST(AgentKind, LifecycleCapabilitiesDescribeEachAgentToTheVoiceModel) {
    const QJsonObject shell = lifecycleCapabilities(AgentKind::shell);
    EXPECT_EQ(shell, QJsonObject({{"agent", "shell"},
                                  {"display_name", "Terminal"},
                                  {"session_modes", QJsonArray{"new"}},
                                  {"permission_modes", QJsonArray{"default"}},
                                  {"model", false},
                                  {"reasoning_effort", false},
                                  {"fast_mode", false},
                                  {"fork_session", false},
                                  {"update", false},
                                  {"new_session_id", false}}));

    const QJsonObject cursor = lifecycleCapabilities(AgentKind::cursor);
    EXPECT_EQ(cursor, QJsonObject({{"agent", "cursor"},
                                   {"display_name", "Cursor (Composer)"},
                                   {"session_modes", QJsonArray{"new", "latest", "picker", "exact"}},
                                   {"permission_modes", QJsonArray{"default", "plan", "auto", "unrestricted"}},
                                   {"model", true},
                                   {"reasoning_effort", true},
                                   {"fast_mode", true},
                                   {"fork_session", false},
                                   {"update", true},
                                   {"new_session_id", false}}));

    // The flags that differ between agents.
    const struct {
        AgentKind kind;
        QJsonArray sessionModes;
        QJsonArray permissionModes;
        bool effort, fast, fork, newSessionID;
    } rows[] = {
        {AgentKind::claude,
         {"new", "latest", "picker", "exact"},
         {"default", "plan", "edits", "auto", "unrestricted"},
         true,
         false,
         true,
         true},
        {AgentKind::codex,
         {"new", "latest", "picker", "exact"},
         {"default", "plan", "edits", "auto", "unrestricted"},
         true,
         true,
         true,
         false},
        {AgentKind::gemini,
         {"new", "latest", "exact"},
         {"default", "plan", "edits", "unrestricted"},
         false,
         false,
         false,
         true},
        {AgentKind::opencode, {"new", "latest", "exact"}, {"default", "auto"}, false, false, true, false},
        {AgentKind::grok,
         {"new", "latest", "exact"},
         {"default", "plan", "edits", "auto", "unrestricted"},
         true,
         false,
         true,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(rawValue(row.kind).toStdString());
        const QJsonObject capabilities = lifecycleCapabilities(row.kind);
        EXPECT_EQ(capabilities.size(), 10);
        EXPECT_EQ(capabilities["session_modes"].toArray(), row.sessionModes);
        EXPECT_EQ(capabilities["permission_modes"].toArray(), row.permissionModes);
        EXPECT_EQ(capabilities["model"], true);
        EXPECT_EQ(capabilities["update"], true);
        EXPECT_EQ(capabilities["reasoning_effort"], row.effort);
        EXPECT_EQ(capabilities["fast_mode"], row.fast);
        EXPECT_EQ(capabilities["fork_session"], row.fork);
        EXPECT_EQ(capabilities["new_session_id"], row.newSessionID);
    }
}

// The table is read by index: a row out of place would give one agent another's rules.
TEST(AgentProfile, EveryKindReadsItsOwnRowAndOnlyTheShellLacksAgentRules) {
    ASSERT_EQ(agentProfiles().size(), std::size_t(AgentKinds::allCases().size()));
    for (const AgentKind kind : AgentKinds::allCases()) {
        const AgentProfile& profile = agentProfile(kind);
        EXPECT_EQ(profile.kind, kind) << qPrintable(rawValue(kind));
        EXPECT_EQ(&agentProfiles()[std::size_t(kind)], &profile);
        const bool agent = kind != AgentKind::shell;
        EXPECT_EQ(profile.launchFlags != nullptr, agent) << qPrintable(rawValue(kind));
        EXPECT_EQ(profile.executable != nullptr, agent) << qPrintable(rawValue(kind));
        EXPECT_NE(profile.cardSymbol, nullptr) << qPrintable(rawValue(kind));
        for (const char* name : profile.permissionNames) EXPECT_NE(name, nullptr) << qPrintable(rawValue(kind));
    }
}
