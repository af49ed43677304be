// Opening agent cards by voice: one named agent, or every coding agent at once, over real
// terminals, the fake agents found through the login shell's PATH, fake package managers
// for the install offers, and the manual clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Workspaces/QuillmereWorkspace.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/TerminalTools/AgentInstallOffers.h"
#include "Orchestrator/TerminalTools/TerminalConversationTools.h"
#include "Orchestrator/TerminalTools/TerminalCreationTools.h"
#include "Orchestrator/TerminalTools/TerminalToolsFixture.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Support/FakePackageManagers.h"
#include "Support/TestSupport.h"

namespace qm::terminalcreationtoolstests {
namespace {

using namespace std::chrono_literals;

QStringList texts(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) list << item.toString();
    return list;
}

class TerminalCreationToolsTest : public test::TerminalToolsTest {
protected:
    void SetUp() override {
        TerminalToolsTest::SetUp();
        agents = folder.filePath(QStringLiteral("agents"));
        home = folder.filePath(QStringLiteral("home"));
        QDir().mkpath(agents);
        QDir().mkpath(home);
        // The lookup's login shell sees only the test's agents, and notes each run.
        const QString zdotdir = folder.filePath(QStringLiteral("lookup-zdotdir"));
        test::FakePackageManagers::write(zdotdir + QStringLiteral("/.zshrc"),
                                         "print -r -- run >> '" + QFile::encodeName(runsPath()) + "'\nexport PATH='" +
                                             QFile::encodeName(agents) + "'\n");
        hadZdotdir = qEnvironmentVariableIsSet("ZDOTDIR");
        previousZdotdir = qgetenv("ZDOTDIR");
        qputenv("ZDOTDIR", QFile::encodeName(zdotdir));
        terminals.setHomeDirectory(home);
        // Saved chats are dated by the real time their files were written.
        clock.setNow(QDateTime::currentDateTimeUtc());

        memory = std::make_unique<MemoryStore>(clock, clock.now(), folder.filePath(QStringLiteral("memory")));
        services.memory = memory.get();
        services.installerHost = [this] { return fakes.host; };
        rebuildRouter();
    }

    void TearDown() override {
        TerminalToolsTest::TearDown();
        memory.reset();
        if (hadZdotdir)
            qputenv("ZDOTDIR", previousZdotdir);
        else
            qunsetenv("ZDOTDIR");
    }

    QString runsPath() const { return folder.filePath(QStringLiteral("lookup-runs")); }
    qsizetype lookups() const {
        QFile file(runsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }

    // The agent's program on the lookup's PATH: the fake agent in its style.
    void installAgent(AgentKind agent) {
        test::FakePackageManagers::writeExecutable(
            agents + u'/' + *executableName(agent),
            "#!/bin/sh\nexec '" + QFile::encodeName(fakeAgent) + "' --style " + rawValue(agent).toUtf8() + "\n");
    }
    void installAgents(const QList<AgentKind>& kinds) {
        for (const AgentKind agent : kinds) installAgent(agent);
    }
    // npm and a recent node for the installer's selection.
    void placeNpm() {
        fakes.place(QStringLiteral("node"), {QStringLiteral("version v22.11.0")});
        fakes.place(QStringLiteral("npm"), {});
    }

    static ToolExecutionContext voiceTurn(const QString& words, const QString& conversation = QStringLiteral("c1")) {
        ToolExecutionContext context = finalGeminiPlan(words);
        context.conversationID = conversation;
        context.sessionGeneration = 3;
        context.userIntentEpoch = 7;
        return context;
    }

    QJsonObject call(const QString& name, const QJsonObject& args, const ToolExecutionContext& context,
                     EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        std::optional<QJsonObject> result;
        auto task = keep(router->route(name, args, context, std::move(token)), result);
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or(QJsonObject());
    }
    QJsonObject create(const QJsonObject& args, const QString& words = QStringLiteral("open an agent")) {
        return call(QStringLiteral("create_terminal"), args, voiceTurn(words));
    }
    // The clock stays put meanwhile, so an offer's age is what the test makes it.
    QJsonObject missingResult(AgentKind agent, const ToolExecutionContext& context) {
        return QCoro::waitFor(router->terminalCreationTools().missingTerminalAgentResult(
            agent, projectA, QStringLiteral("Build"), context, std::make_shared<EffectCancellationToken>()));
    }

    static QCoro::Task<void> keep(QCoro::Task<QJsonObject> running, std::optional<QJsonObject>& result) {
        result = co_await std::move(running);
    }

    AgentInstallOffers& offers() const { return router->installOffers(); }
    QList<AgentKind> cardAgents() const {
        QList<AgentKind> kinds;
        for (const CanvasNode& node : store.nodes())
            if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content)) kinds << terminal->agent;
        return kinds;
    }

    QString agents;
    QString home;
    bool hadZdotdir = false;
    QByteArray previousZdotdir;
    test::FakePackageManagers fakes;
    std::unique_ptr<MemoryStore> memory;
};

// --- create_terminal ---------------------------------------------------------------------------

TEST_F(TerminalCreationToolsTest, OpensTheNamedAgentInTheWorkspaceFolderWithItsSettings) {
    const QUuid workspaceID = activateWorkspace(projectA);
    installAgent(AgentKind::claude);

    // "directory" and "_" keys are never read: the card opens in the workspace folder.
    // The card as it is added, before the canvas arranges it.
    std::optional<QSizeF> addedSize;
    const QMetaObject::Connection adding = QObject::connect(&store, &CanvasStore::nodesChanged, [&] {
        if (!addedSize && !store.nodes().isEmpty()) addedSize = store.nodes().front().size;
    });
    const QJsonObject result = create({{"agent", " Claude Code "},
                                       {"session_mode", "LATEST"},
                                       {"reasoning_effort", "extra high"},
                                       {"directory", projectB},
                                       {"_resolved_terminal_directory", projectB},
                                       {"fork_session", "true"},
                                       {"fast_mode", "yes"}});
    EXPECT_EQ(result["status"], "succeeded");
    EXPECT_EQ(result["verified"], true);
    EXPECT_EQ(result["effect_committed"], true);
    EXPECT_EQ(result["agent_readiness"], "pending");
    EXPECT_EQ(result["agent"], "Claude Code");
    EXPECT_EQ(result["session_mode"], "latest");
    EXPECT_EQ(result["permission_mode"], "default");
    EXPECT_EQ(result["reasoning_effort"], "xhigh");
    EXPECT_EQ(result["fork_session"], false);
    EXPECT_FALSE(result.contains("fast_mode"));
    EXPECT_FALSE(result.contains("model"));
    EXPECT_EQ(result["folder"], projectA);
    EXPECT_EQ(result["workspace"], workspaces.activeWorkspace()->name);
    EXPECT_EQ(result["note"],
              "The terminal panel is open and Claude Code is starting. Use read_terminal before sending or claiming "
              "agent output.");
    EXPECT_EQ(result.size(), 14);
    QObject::disconnect(adding);

    ASSERT_EQ(store.nodes().size(), 1);
    const CanvasNode card = store.nodes().front();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}$").match(result["terminal_id"].toString()).hasMatch());
    EXPECT_EQ(result["terminal_id"], card.id.toString(QUuid::WithoutBraces).left(8).toUpper());
    EXPECT_EQ(result["title"], card.title);
    EXPECT_EQ(addedSize, QSizeF(760, 480));
    TerminalSession& session = sessionOf(card);
    EXPECT_EQ(session.directory, projectA);
    EXPECT_EQ(session.executablePath, agents + QStringLiteral("/claude"));
    EXPECT_EQ(session.launchConfiguration().reasoningEffort, "xhigh");
    EXPECT_FALSE(session.launchConfiguration().forkSession);
    EXPECT_EQ(terminals.workspaceID(card.id), workspaceID);
    EXPECT_TRUE(runUntil([&] {
        QFile file(workspaces.canvasFilePath(workspaceID));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(StoredJson::uuidText(card.id).toUtf8());
    }));

    ASSERT_EQ(memory->habits().size(), 2);
    EXPECT_EQ(memory->habits().value("agent:claude code").detail, "~/projectA");
    EXPECT_TRUE(memory->habits().contains("project-folder:~/projecta"));
}

TEST_F(TerminalCreationToolsTest, AnUnnamedAgentOrAMissingFolderOpensNothing) {
    for (const QJsonObject& args : {QJsonObject{{"agent", "assistant"}}, QJsonObject{{"agent", "   "}},
                                    QJsonObject{{"agent", 3}}, QJsonObject{}}) {
        const QJsonObject result = create(args);
        EXPECT_EQ(
            result["error"],
            "The terminal kind was not explicitly resolved. Choose Codex, Claude, Gemini, OpenCode, Cursor, Grok, "
            "or a plain terminal.");
        EXPECT_EQ(texts(result["supported_agents"]),
                  (QStringList{"shell", "claude", "codex", "gemini", "opencode", "cursor", "grok"}));
        EXPECT_EQ(result["status"], "failed");
        EXPECT_FALSE(result.contains("verified"));
    }

    const QString unavailable =
        "The active workspace folder is unavailable. Choose an existing project folder for the workspace before "
        "opening a terminal.";
    EXPECT_EQ(create({{"agent", "claude"}})["error"], unavailable);
    const QString doomed = folder.filePath(QStringLiteral("doomed"));
    QDir().mkpath(doomed);
    activateWorkspace(doomed);
    QDir(doomed).removeRecursively();
    const QJsonObject deleted = create({{"agent", "claude-code"}});
    EXPECT_EQ(deleted["error"], unavailable);
    EXPECT_EQ(deleted["verified"], true);
    EXPECT_TRUE(store.nodes().isEmpty());
}

TEST_F(TerminalCreationToolsTest, RefusedSettingsOpenNothingAndNameTheField) {
    activateWorkspace(projectA);
    installAgent(AgentKind::claude);
    const auto invalid = [](const QString& field) {
        return "The requested agent " + field + " contained unsupported control characters or was too long.";
    };
    struct Case {
        QJsonObject args;
        QString words;
        QString error;
        QString code;
    };
    const QString unsupported = QStringLiteral("agent_launch_configuration_unsupported");
    const QList<Case> cases{
        {{{"session_mode", "resume"}}, "resume claude", invalid("session mode"), unsupported},
        {{{"permission_mode", "yolo"}}, "claude in yolo mode", invalid("permission mode"), unsupported},
        {{{"session_mode", "latest"}, {"session_selector", "auth"}},
         "resume auth",
         invalid("session selector"),
         unsupported},
        {{{"session_mode", "exact"}, {"session_selector", "   "}},
         "resume it",
         invalid("session selector"),
         unsupported},
        {{{"session_mode", "exact"}},
         "resume it",
         "Resuming one exact conversation requires its exact session id or title.",
         unsupported},
        {{{"reasoning_effort", "turbo"}}, "turbo effort", invalid("reasoning effort"), unsupported},
        // Spoken, but it would reach the agent's program as an option.
        {{{"session_mode", "exact"}, {"session_selector", "--dangerously-skip-permissions"}},
         "resume --dangerously-skip-permissions",
         invalid("session selector"),
         unsupported},
        {{{"session_mode", "exact"}, {"session_selector", "billing rewrite"}},
         "resume my last chat",
         "The exact session selector was not present in the user's request. Open the provider's session picker "
         "instead of inventing a chat id or title.",
         "agent_session_selector_unbound"},
        {{{"model", "no such model at all"}}, "claude on some model", {}, "agent_model_unresolved"},
    };
    for (const Case& c : cases) {
        QJsonObject args = c.args;
        args.insert("agent", "claude");
        const QJsonObject result = create(args, c.words);
        SCOPED_TRACE(QJsonDocument(c.args).toJson(QJsonDocument::Compact).toStdString());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result["error"], c.error);
        }
        EXPECT_EQ(result["failure_code"], c.code);
        EXPECT_EQ(result["status"], "failed");
        EXPECT_EQ(result["verified"], true);
        EXPECT_EQ(result["effect_committed"], false);
        EXPECT_EQ(result["capabilities"].toObject()["agent"], "claude");
    }
    EXPECT_TRUE(store.nodes().isEmpty());
    EXPECT_TRUE(memory->habits().isEmpty());
}

TEST_F(TerminalCreationToolsTest, AnExactSelectorPassesWhenTheUserSaidItOrWasJustShownIt) {
    activateWorkspace(projectA);
    installAgent(AgentKind::claude);
    const QJsonObject spoken =
        create({{"agent", "claude"}, {"session_mode", "exact"}, {"session_selector", "auth refactor"}},
               QStringLiteral("resume the Áuth Refactor chat"));
    EXPECT_EQ(spoken["status"], "succeeded") << QJsonDocument(spoken).toJson().toStdString();
    EXPECT_EQ(spoken["session_mode"], "exact");

    // A chat find_chats listed in an earlier turn may be named without the user spelling it.
    const QString id = QStringLiteral("0000aaaa-aaaa-4bbb-8ccc-dddddddddddd");
    test::writeDatedFile(folder.path() + "/.claude/projects/" +
                             TerminalPresentationPolicy::claudeProjectDirectoryName(QDir(projectA).canonicalPath()) +
                             "/" + id + ".jsonl",
                         R"({"type":"user","message":{"content":"the billing rewrite"}})"
                         "\n",
                         60);
    const QJsonObject unlisted = create({{"agent", "claude"}, {"session_mode", "exact"}, {"session_selector", id}},
                                        QStringLiteral("open that one"));
    EXPECT_EQ(unlisted["failure_code"], "agent_session_selector_unbound");
    const QJsonObject listed = call("list_agent_conversations", {{"agent", "claude"}}, voiceTurn("find my chats"));
    ASSERT_EQ(listed["conversations"].toArray().size(), 1) << QJsonDocument(listed).toJson().toStdString();
    const QJsonObject reopened = create({{"agent", "claude"}, {"session_mode", "exact"}, {"session_selector", id}},
                                        QStringLiteral("open that one"));
    EXPECT_EQ(reopened["status"], "succeeded") << QJsonDocument(reopened).toJson().toStdString();
    EXPECT_EQ(store.nodes().size(), 2);
}

TEST_F(TerminalCreationToolsTest, ABooleanFastModeIsReported) {
    activateWorkspace(projectA);
    installAgent(AgentKind::codex);
    const QJsonObject result = create({{"agent", "codex"}, {"fast_mode", false}, {"fork_session", false}});
    EXPECT_EQ(result["status"], "succeeded") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(result["fast_mode"], false);
}

TEST_F(TerminalCreationToolsTest, WithoutTheModelListsANamedModelIsRefused) {
    activateWorkspace(projectA);
    installAgent(AgentKind::codex);
    services.catalog = nullptr;
    rebuildRouter();
    const QJsonObject named = create({{"agent", "codex"}, {"model", "gpt-5"}});
    EXPECT_EQ(named["failure_code"], "agent_model_unresolved");
    EXPECT_TRUE(store.nodes().isEmpty());
    EXPECT_EQ(create({{"agent", "codex"}})["status"], "succeeded");
}

TEST_F(TerminalCreationToolsTest, ACancelledCallOpensNothing) {
    activateWorkspace(projectA);
    installAgent(AgentKind::claude);
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    std::optional<QJsonObject> before;
    auto task =
        keep(router->terminalCreationTools().createTerminal({{"agent", "claude"}}, voiceTurn("open claude"), cancelled),
             before);
    ASSERT_TRUE(runUntil([&] { return before.has_value(); }));
    EXPECT_EQ(*before, ToolResults::cancelledBeforeLocalCommit());

    // Cancelled while the program is being looked up.
    auto token = std::make_shared<EffectCancellationToken>();
    std::optional<QJsonObject> during;
    auto running =
        keep(router->route("create_terminal", {{"agent", "claude"}}, voiceTurn("open claude"), token), during);
    EXPECT_FALSE(during.has_value());
    token->cancel();
    ASSERT_TRUE(runUntil([&] { return during.has_value(); }));
    EXPECT_EQ(*during, ToolResults::cancelledBeforeLocalCommit());
    EXPECT_TRUE(store.nodes().isEmpty());
    EXPECT_TRUE(memory->habits().isEmpty());
}

// --- Install offers ------------------------------------------------------------------------------

TEST_F(TerminalCreationToolsTest, AMissingAgentGetsOneFreshInstallOfferPerConversation) {
    activateWorkspace(projectA);
    placeNpm();
    const QString notFound = "Grok Build is not installed or `grok` is not available in the login-shell PATH.";

    const QJsonObject first = create({{"agent", "grok"}, {"title", "Build"}}, "open grok");
    EXPECT_EQ(first["error"], notFound);
    EXPECT_EQ(first["status"], "failed");
    EXPECT_EQ(first["verified"], true);
    const QJsonObject offer = first["install_offer"].toObject();
    const QString token = offer["offer_token"].toString();
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(token).hasMatch());
    EXPECT_EQ(offer["automatic_install_available"], true);
    EXPECT_EQ(offer["agent"], "Grok Build");
    EXPECT_EQ(offer["provider"], "npm");
    EXPECT_EQ(offer["command"], TerminalAgentInstallPolicy::recipes("grok").front().commandDisplay());
    EXPECT_EQ(offer["expires_in_seconds"], 300);
    EXPECT_EQ(offer["requires_fresh_user_approval"], true);
    EXPECT_EQ(offer["confirmation_mode"], "gemini_semantic_selection");
    EXPECT_EQ(first["next_step"],
              "Ask whether to install Grok Build, then wait. Only when the user's immediate next final response "
              "approves installation should Gemini call terminal_tool action install with the exact offer_token. Do "
              "not create or run any shell command.");
    const PendingAgentInstallOffer* stored = offers().find(token);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->conversationID, "c1");
    EXPECT_EQ(stored->sessionGeneration, 3);
    EXPECT_EQ(stored->originUserIntentEpoch, 7u);
    EXPECT_EQ(stored->agent, AgentKind::grok);
    EXPECT_EQ(stored->directory, projectA);
    EXPECT_EQ(stored->title, "Build");
    EXPECT_TRUE(store.nodes().isEmpty());

    // The same request again replaces the offer.
    const QString second =
        create({{"agent", "grok"}}, "open grok")["install_offer"].toObject()["offer_token"].toString();
    ASSERT_EQ(offers().size(), 1);
    EXPECT_NE(offers().find(second), nullptr);

    // 300 s old stays; 301 s old goes when the next offer is made.
    const auto tokenOf = [](const QJsonObject& result) {
        return result["install_offer"].toObject()["offer_token"].toString();
    };
    const QString c2 = tokenOf(missingResult(AgentKind::grok, voiceTurn("open grok", "c2")));
    clock.advance(300s);
    const QString c3 = tokenOf(missingResult(AgentKind::grok, voiceTurn("open grok", "c3")));
    EXPECT_EQ(offers().find(second), nullptr);
    EXPECT_NE(offers().find(c2), nullptr);
    clock.advance(1s);
    missingResult(AgentKind::grok, voiceTurn("open grok", "c4"));
    EXPECT_EQ(offers().size(), 2);
    EXPECT_EQ(offers().find(c2), nullptr);
    EXPECT_NE(offers().find(c3), nullptr);

    // A typed request has no conversation to bind an offer to.
    ToolExecutionContext typed;
    const QJsonObject plain = missingResult(AgentKind::grok, typed);
    EXPECT_EQ(
        plain,
        (QJsonObject{
            {"error", notFound}, {"status", "failed"}, {"verified", true}, {"automatic_install_available", false}}));
    EXPECT_EQ(offers().size(), 2);
}

TEST_F(TerminalCreationToolsTest, WithoutAReviewedProviderTheOfferExplainsWhy) {
    const QJsonObject result = missingResult(AgentKind::grok, voiceTurn("open grok"));
    EXPECT_EQ(result["error"],
              "Grok Build is not installed, and a safe automatic install is unavailable on this computer.");
    const QJsonObject offer = result["install_offer"].toObject();
    EXPECT_EQ(offer["automatic_install_available"], false);
    EXPECT_EQ(offer["executable"], "grok");
    EXPECT_EQ(offer["reason"],
              "Neither Homebrew nor npm is available in the user's login shell. Quillmere never installs a package "
              "manager or uses sudo.");
    EXPECT_EQ(offer["official_documentation"], *TerminalAgentInstallPolicy::documentationURL("grok"));
    EXPECT_FALSE(offer.contains("offer_token"));
    EXPECT_EQ(result["next_step"],
              "Explain the limitation and offer the official installation documentation. Do not run a shell "
              "installer.");
    EXPECT_EQ(offers().size(), 0);

    // The Cursor agent comes from its verified archive, whatever package managers exist.
    const QJsonObject cursor = missingResult(AgentKind::cursor, voiceTurn("open cursor"))["install_offer"].toObject();
    EXPECT_EQ(cursor["provider"], "Quillmere verified-archive installer");
    EXPECT_EQ(cursor["command"],
              "Verified Cursor archive from " + *TerminalAgentInstallPolicy::documentationURL("cursor"));
    EXPECT_EQ(offers().size(), 1);
}

// --- open_agent_suite -------------------------------------------------------------------------

TEST_F(TerminalCreationToolsTest, TheSuiteOpensEveryProviderWithoutALiveCardInOrder) {
    activateWorkspace(projectA);
    installAgents(AgentKinds::codingAgents());
    addRunningCard(AgentKind::claude, projectA);
    addRunningCard(AgentKind::codex, projectA);
    // A card whose program ended is no live provider.
    addExitedCard(AgentKind::gemini, QStringLiteral("Gone"));

    test::CategoryLog log("com.quillmere.app.terminal");
    const QJsonObject result = call("open_agent_suite", {{"directory", projectB}}, voiceTurn("open all agents"));
    EXPECT_EQ(texts(result["opened"]), (QStringList{"Gemini CLI", "OpenCode", "Cursor (Composer)", "Grok Build"}));
    EXPECT_EQ(result["opened_count"], 4);
    EXPECT_EQ(result["status"], "succeeded");
    EXPECT_EQ(result["verified"], true);
    EXPECT_EQ(result["effect_committed"], true);
    EXPECT_EQ(texts(result["all_agent_providers"]),
              (QStringList{"Claude Code", "Codex", "Gemini CLI", "OpenCode", "Cursor (Composer)", "Grok Build"}));
    EXPECT_TRUE(log.messages().contains("open_all completed — requested=4, opened=4, verified=true"))
        << log.messages().join('\n').toStdString();
    EXPECT_EQ(cardAgents().mid(3),
              (QList<AgentKind>{AgentKind::gemini, AgentKind::opencode, AgentKind::cursor, AgentKind::grok}));
    for (const CanvasNode& card : store.nodes().mid(3)) EXPECT_EQ(sessionOf(card).directory, projectA);
    EXPECT_EQ(memory->habits().size(), 4);

    // Now every provider is live: nothing is looked up again.
    // Were any program looked up, none would be found now.
    QDir(agents).removeRecursively();
    const qsizetype before = lookups();
    const QJsonObject again = call("open_agent_suite", {}, voiceTurn("open all agents"));
    EXPECT_EQ(again["status"], "succeeded");
    EXPECT_EQ(again["effect_committed"], false);
    EXPECT_EQ(again["opened_count"], 0);
    EXPECT_EQ(texts(again["already_open"]).size(), 6);
    EXPECT_EQ(lookups(), before);
    EXPECT_TRUE(log.messages().contains("open_all idempotent — requested=6, opened=0, verified=true"));
}

TEST_F(TerminalCreationToolsTest, AnIncompleteSuiteOpensNothingAndOffersEachMissingAgent) {
    activateWorkspace(projectA);
    placeNpm();
    installAgents({AgentKind::claude, AgentKind::codex, AgentKind::gemini, AgentKind::cursor});
    addRunningCard(AgentKind::claude, projectA);
    addRunningCard(AgentKind::codex, projectA);

    const QJsonObject result = call("open_agent_suite", {}, voiceTurn("open all agents"));
    EXPECT_EQ(result["status"], "needs_install");
    EXPECT_EQ(result["effect_committed"], false);
    EXPECT_EQ(texts(result["missing_agents"]), (QStringList{"OpenCode", "Grok Build"}));
    const QJsonArray installs = result["install_offers"].toArray();
    ASSERT_EQ(installs.size(), 2);
    EXPECT_EQ(installs[0].toObject()["agent"], "OpenCode");
    EXPECT_EQ(installs[1].toObject()["agent"], "Grok Build");
    for (const QJsonValue& install : installs)
        EXPECT_NE(offers().find(install.toObject()["install_offer"].toObject()["offer_token"].toString()), nullptr);
    EXPECT_EQ(store.nodes().size(), 2);
}

TEST_F(TerminalCreationToolsTest, TheSuiteStoppedMidwayReportsTheCardsItOpened) {
    activateWorkspace(projectA);
    installAgents(AgentKinds::codingAgents());
    addRunningCard(AgentKind::claude, projectA);
    addRunningCard(AgentKind::codex, projectA);

    auto token = std::make_shared<EffectCancellationToken>();
    int created = 0;
    const QMetaObject::Connection cancelling = QObject::connect(&terminals, &TerminalManager::sessionCreated, [&] {
        if (++created == 2) token->cancel();
    });
    const QJsonObject cancelled = call("open_agent_suite", {}, voiceTurn("open all agents"), token);
    QObject::disconnect(cancelling);
    EXPECT_EQ(cancelled["status"], "partial");
    EXPECT_EQ(cancelled["verified"], true);
    EXPECT_EQ(cancelled["effect_committed"], true);
    EXPECT_EQ(texts(cancelled["opened"]), (QStringList{"Gemini CLI", "OpenCode"}));
    EXPECT_EQ(cancelled["note"],
              "Cancellation arrived after some verified panels opened; the listed panels are the complete committed "
              "prefix.");
    EXPECT_EQ(store.nodes().size(), 4);

    // The folder disappears after the next card: the one after it cannot open.
    created = 0;
    const QMetaObject::Connection deleting = QObject::connect(&terminals, &TerminalManager::sessionCreated, [&] {
        if (++created == 1) QDir(projectA).removeRecursively();
    });
    const QJsonObject failed = call("open_agent_suite", {}, voiceTurn("open all agents"));
    QObject::disconnect(deleting);
    EXPECT_EQ(failed["status"], "partial");
    EXPECT_EQ(failed["failure_code"], "agent_suite_commit_failed");
    EXPECT_EQ(texts(failed["opened"]), QStringList{"Cursor (Composer)"});
    EXPECT_TRUE(failed.contains("error"));
}

TEST_F(TerminalCreationToolsTest, TheSuiteNeedsAnExistingWorkspaceFolder) {
    const QJsonObject result = call("open_agent_suite", {}, voiceTurn("open all agents"));
    EXPECT_EQ(result, ToolResults::refused("The active workspace folder is unavailable. Choose an existing project "
                                           "folder for the workspace before opening agents.",
                                           "workspace_folder_unavailable"));
}

}  // namespace
}  // namespace qm::terminalcreationtoolstests
