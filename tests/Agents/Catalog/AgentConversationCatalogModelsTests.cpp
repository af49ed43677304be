// The catalog's model lists: each agent's own listing run through a fake of its program,
// Codex's app server through the scripted agent, the built-ins, and the 180-second cache.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatLaunchPolicy.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakePackageManagers.h"
#include "Support/TestSupport.h"

namespace qm::agentconversationcatalogmodelstests {
namespace {

namespace Policy = TerminalPresentationPolicy;
using Options = QList<Policy::ModelOption>;
using namespace std::chrono_literals;

// A catalog whose agents' programs are the given paths, counting the lookups.
class CatalogModelsTest : public ::testing::Test {
protected:
    // An app server's client goes once the event loop is back, while its clock still lives.
    void TearDown() override { QCoreApplication::sendPostedEvents(); }

    AgentConversationCatalog makeCatalog(const QString& home) {
        auto counted = lookups;
        auto found = programs;
        return AgentConversationCatalog({
            .homeDirectory = home,
            .environment = {},
            .executable = [counted, found](AgentKind agent) -> QCoro::Task<std::optional<QString>> {
                ++*counted;
                if (!found->contains(agent)) co_return std::nullopt;
                co_return found->value(agent);
            },
            .clock = &clock,
        });
    }

    static Options listed(AgentConversationCatalog& catalog, AgentKind agent) {
        return QCoro::waitFor(catalog.models(agent));
    }

    ManualClock clock;
    std::shared_ptr<int> lookups = std::make_shared<int>(0);
    std::shared_ptr<QHash<AgentKind, QString>> programs = std::make_shared<QHash<AgentKind, QString>>();
    test::FakePackageManagers fakes;
};

TEST_F(CatalogModelsTest, AgentsWithoutAListingGetTheirBuiltInsWithoutLookingForAProgram) {
    AgentConversationCatalog catalog = makeCatalog(fakes.home);
    for (const AgentKind agent : {AgentKind::claude, AgentKind::gemini, AgentKind::shell})
        EXPECT_EQ(listed(catalog, agent), Policy::builtInModels(agent)) << rawValue(agent).toStdString();
    EXPECT_EQ(listed(catalog, AgentKind::claude).size(), 4);
    EXPECT_TRUE(listed(catalog, AgentKind::shell).isEmpty());
    EXPECT_EQ(*lookups, 0);
}

TEST_F(CatalogModelsTest, ListingsRunTheAgentsProgramOnceForConcurrentAskers) {
    const struct {
        AgentKind agent;
        QString program;
        QString output;
        QStringList arguments;
        Options options;
    } cases[] = {
        {AgentKind::grok,
         "grok",
         "Models\\n* grok-4.6 (default)\\n- grok-4.5",
         {"models"},
         {{"grok-4.6", "grok-4.6", "Default"}, {"grok-4.5", "grok-4.5", std::nullopt}}},
        {AgentKind::opencode,
         "opencode",
         "Models\\nanthropic/claude-opus-5\\nopenai/gpt-6",
         {"models"},
         {{"anthropic/claude-opus-5", "anthropic/claude-opus-5", std::nullopt},
          {"openai/gpt-6", "openai/gpt-6", std::nullopt}}},
        {AgentKind::cursor,
         "cursor-agent",
         "Available models\\ncomposer-3 - Fast\\nError: none",
         {"--list-models"},
         {{"composer-3", "composer-3", "Fast"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.program.toStdString());
        programs->insert(test.agent, fakes.place(test.program, {"stdout " + test.output}));
        AgentConversationCatalog catalog = makeCatalog(fakes.home);
        EXPECT_EQ(catalog.cachedModels(test.agent), std::nullopt);

        const auto first = test::later(catalog.models(test.agent));
        const auto second = test::later(catalog.models(test.agent));
        ASSERT_TRUE(test::waitUntil([&] { return first->has_value() && second->has_value(); }));
        EXPECT_EQ(**first, test.options);
        EXPECT_EQ(**second, test.options);
        EXPECT_EQ(catalog.cachedModels(test.agent), test.options);

        const QList<test::FakePackageManagers::Call> calls = fakes.calls(test.program);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].arguments, test.arguments);
        EXPECT_TRUE(calls[0].environment.contains("NO_COLOR=1"));
        EXPECT_TRUE(calls[0].environment.contains("TERM=dumb"));
    }
}

TEST_F(CatalogModelsTest, AFailedListingKeepsTheBuiltInsFor180Seconds) {
    const struct {
        QString name;
        QStringList behaviour;
    } cases[] = {
        {"exit 1", {"stdout * grok-9", "exit 1"}},
        {"unparsable", {"stdout Nothing to list here"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        QFile::remove(fakes.recordPath("grok"));
        programs->insert(AgentKind::grok, fakes.place("grok", test.behaviour));
        AgentConversationCatalog catalog = makeCatalog(fakes.home);
        const Options builtIn = Policy::builtInModels(AgentKind::grok);

        EXPECT_EQ(listed(catalog, AgentKind::grok), builtIn);
        clock.advance(179s);
        EXPECT_EQ(catalog.cachedModels(AgentKind::grok), builtIn);
        EXPECT_EQ(listed(catalog, AgentKind::grok), builtIn);
        EXPECT_EQ(fakes.calls("grok").size(), 1);

        clock.advance(2s);
        EXPECT_EQ(catalog.cachedModels(AgentKind::grok), std::nullopt);
        EXPECT_EQ(listed(catalog, AgentKind::grok), builtIn);
        EXPECT_EQ(fakes.calls("grok").size(), 2);
    }
}

TEST_F(CatalogModelsTest, AMissingProgramGivesTheBuiltIns) {
    AgentConversationCatalog catalog = makeCatalog(fakes.home);
    for (const AgentKind agent : {AgentKind::codex, AgentKind::opencode, AgentKind::cursor, AgentKind::grok})
        EXPECT_EQ(listed(catalog, agent), Policy::builtInModels(agent)) << rawValue(agent).toStdString();
    EXPECT_EQ(*lookups, 4);
}

TEST_F(CatalogModelsTest, ChatNoticesNameAModelAsTheKeptListDoes) {
    programs->insert(AgentKind::opencode, fakes.place("opencode", {"stdout anthropic/claude-opus-5"}));
    AgentConversationCatalog catalog = makeCatalog(fakes.home);
    TerminalAgentLaunchConfiguration before;
    TerminalAgentLaunchConfiguration after;
    after.model = "anthropic/claude-opus-5";
    const QString arrow = QStringLiteral(" \u2192 ");

    // Nothing kept yet, or no catalog at all: the built-in list names it.
    const AgentConversationCatalog* const catalogs[] = {&catalog, nullptr};
    for (const AgentConversationCatalog* known : catalogs) {
        EXPECT_EQ(AgentChatLaunchPolicy::launchChanges(AgentKind::opencode, before, after, known),
                  QStringList{"Claude Opus 5"});
        EXPECT_EQ(AgentChatLaunchPolicy::liveChangeNotes(AgentKind::opencode, before, after, known),
                  QStringList{"Model" + arrow + "Claude Opus 5"});
    }
    // The program's own list names it by its identifier.
    (void)listed(catalog, AgentKind::opencode);
    EXPECT_EQ(AgentChatLaunchPolicy::launchChanges(AgentKind::opencode, before, after, &catalog),
              QStringList{"anthropic/claude-opus-5"});
    EXPECT_EQ(AgentChatLaunchPolicy::liveChangeNotes(AgentKind::opencode, after, before, &catalog),
              QStringList{"Model" + arrow + "Default"});
    EXPECT_EQ(fakes.calls("opencode").size(), 1) << "the notices run nothing";
}

// Scripted agents still running with this test's record, but this test process itself.
QStringList agentsRunningWith(const QString& recordPath) {
    QStringList running;
    const QByteArray wanted = "SCRIPTED_CHAT_AGENT_RECORD=" + recordPath.toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric || pid == ::getpid()) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        if (environ.readAll().split('\0').contains(wanted)) running << entry;
    }
    return running;
}

TEST_F(CatalogModelsTest, CodexAsksItsAppServerAndEndsIt) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString initialize = R"(answer initialize {"id":@@,"result":{"userAgent":"codex"}}\n)";
    const QString list =
        R"(answer model/list {"id":@@,"result":{"data":[{"model":"gpt-6","displayName":"GPT-6","isDefault":true},)"
        R"({"model":"gpt 6 mini","displayName":"Spaced"},{"model":"gpt-6","displayName":"Again"},)"
        R"({"model":"gpt-6-mini"}]}}\n)";
    test::ScriptedAgentHome agent({{initialize, list, "read", "sleep 60000"}});
    programs->insert(AgentKind::codex, test::kScriptedChatAgent);
    AgentConversationCatalog catalog = makeCatalog(agent.home.path());

    EXPECT_EQ(listed(catalog, AgentKind::codex),
              (Options{{"gpt-6", "GPT-6", "Default"}, {"gpt-6-mini", "gpt-6-mini", std::nullopt}}));
    EXPECT_TRUE(test::waitUntil([&] { return agentsRunningWith(agent.recordPath()).isEmpty(); }));

    EXPECT_TRUE(agent.recorded("arg").contains("1 app-server"));
    EXPECT_TRUE(agent.recorded("cwd").contains(agent.home.path()));
    const QStringList input = agent.recorded("input");
    ASSERT_GE(input.size(), 3);
    const QJsonObject initializeRequest = test::object(input[0]);
    EXPECT_EQ(initializeRequest["method"], "initialize");
    EXPECT_EQ(initializeRequest["params"].toObject(),
              (QJsonObject{{"clientInfo", QJsonObject{{"name", "QuillmereCatalog"}, {"version", "1.0"}}}}));
    const QJsonObject initialized = test::object(input[1]);
    EXPECT_EQ(initialized["method"], "initialized");
    EXPECT_FALSE(initialized.contains("id"));
    const QJsonObject listRequest = test::object(input[2]);
    EXPECT_EQ(listRequest["method"], "model/list");
    EXPECT_EQ(listRequest["params"].toObject(), (QJsonObject{{"limit", 100}}));
}

TEST_F(CatalogModelsTest, ACodexAppServerThatFailsGivesTheBuiltIns) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QList<QStringList> scripts{
        {R"(answer initialize {"id":@@,"error":{"code":-32000,"message":"Not signed in"}}\n)", "read", "sleep 60000"},
        {R"(answer initialize {"id":@@,"result":{}}\n)", "exit 3"},
    };
    for (const QStringList& script : scripts) {
        SCOPED_TRACE(script.join(' ').toStdString());
        test::ScriptedAgentHome agent({script});
        programs->insert(AgentKind::codex, test::kScriptedChatAgent);
        AgentConversationCatalog catalog = makeCatalog(agent.home.path());
        EXPECT_EQ(listed(catalog, AgentKind::codex), Policy::builtInModels(AgentKind::codex));
        EXPECT_TRUE(test::waitUntil([&] { return agentsRunningWith(agent.recordPath()).isEmpty(); }));
    }
}

}  // namespace
}  // namespace qm::agentconversationcatalogmodelstests
