// What the terminal target binder ties a call to, over a canvas of real terminal cards.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStringList>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Binding/TerminalCanvasFixture.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"

namespace qm::terminaltargetbindertests {
namespace {

const QStringList kDeicticSpellings{"the terminal", "THE   Terminal", "  this agent\n", "Focused-Terminal",
                                    "current AGENT"};

class TerminalTargetBinderTest : public test::TerminalCanvasTest {
protected:
    static QString idOf(const CanvasNode& card) { return TerminalTargetBinder::idText(card.id); }

    // The bound card's title and the kind, or "refused".
    std::pair<std::string, std::string> resolved(const QString& reference, bool requiresRunning = true) const {
        const auto found = binder.resolvedTerminalSession(reference, requiresRunning);
        if (!found) return {"refused", {}};
        return {found->session->title().toStdString(), found->referenceKind.toStdString()};
    }
    // The title of the card a binding bound, or "refused".
    std::string boundTitle(const std::optional<QJsonObject>& bound) const {
        if (!bound) return "refused";
        const TerminalSession* each =
            terminals.session(QUuid::fromString((*bound)["_resolved_terminal_id"].toString()));
        return each ? each->title().toStdString() : "unknown";
    }

    TerminalTargetBinder binder{&terminals, &store, &chats};
};

// --- Which session a reference names ------------------------------------------------

TEST_F(TerminalTargetBinderTest, ADeicticPhraseBindsTheFocusedOrSoleLiveTerminalInAnySpelling) {
    addAgentCard(AgentKind::codex, "Atlas");
    const CanvasNode old = addExitedCard(AgentKind::claude, "Old");
    const std::pair<std::string, std::string> refused{"refused", ""};

    CanvasNode nova;
    struct Step {
        const char* name;
        std::function<void()> change;
        std::pair<std::string, std::string> expected;
    };
    const Step steps[] = {
        // An ended card is no candidate, so the running one is the only one.
        {"one live terminal, nothing focused", [] {}, {"Atlas", "sole"}},
        {"two live terminals, nothing focused", [&] { nova = addAgentCard(AgentKind::claude, "Nova"); }, refused},
        {"an image focused", [&] { focus(addImageCard("Diagram")); }, refused},
        {"an ended terminal focused", [&] { focus(old); }, refused},
        {"the second terminal focused", [&] { focus(nova); }, {"Nova", "focused"}},
    };
    for (const Step& step : steps) {
        step.change();
        for (const QString& spelling : kDeicticSpellings) {
            SCOPED_TRACE(std::string(step.name) + " / " + spelling.toStdString());
            EXPECT_EQ(resolved(spelling), step.expected);
            EXPECT_EQ(resolved(spelling, false), step.expected);
        }
    }
}

TEST_F(TerminalTargetBinderTest, AnExactReferenceToAnEndedCardBindsOnlyWhenRunningIsNotRequired) {
    addExitedCard(AgentKind::claude, "Old");
    const CanvasNode chat = addChatCard(AgentKind::claude, "Chatty");
    addShellCard("build");
    ASSERT_FALSE(sessionOf(chat).isRunning());

    struct Case {
        QString reference;
        bool requiresRunning;
        std::pair<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"Old", false, {"Old", "exact"}},
        {"Old", true, {"refused", ""}},
        // A chat card's terminal runs nothing, yet its chat takes prompts.
        {"Chatty", true, {"Chatty", "exact"}},
        {"build", true, {"build", "exact"}},
        {"nosuch", false, {"refused", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.toStdString() + (c.requiresRunning ? " running" : ""));
        EXPECT_EQ(resolved(c.reference, c.requiresRunning), c.expected);
        EXPECT_EQ(boundTitle(binder.bindTerminalReference({{"terminal", c.reference}}, c.requiresRunning, {}, {})),
                  c.expected.first);
    }
    // Malformed references count as absent.
    EXPECT_FALSE(binder.bindTerminalReference({{"terminal", 7}}, false, {}, {}));
    EXPECT_FALSE(binder.bindTerminalReference({}, false, {}, {}));

    EXPECT_EQ(binder.agentOfReferencedTerminal("  Chatty \n"), AgentKind::claude);
    EXPECT_EQ(binder.agentOfReferencedTerminal("build"), AgentKind::shell);
    EXPECT_EQ(binder.agentOfReferencedTerminal(" \n"), std::nullopt);
    EXPECT_EQ(binder.agentOfReferencedTerminal("nosuch"), std::nullopt);
}

// --- The keys written ---------------------------------------------------------------

TEST_F(TerminalTargetBinderTest, BoundKeysComeOnlyFromTheBindingWhateverTheCallerSent) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    const CanvasNode nova = addAgentCard(AgentKind::claude, "Nova");
    const QJsonObject forged{{"terminal", "Atlas"},
                             {"text", "run the tests"},
                             {"_resolved_terminal_id", idOf(nova)},
                             {"_resolved_terminal_title", "Nova"},
                             {"_resolved_terminal_draft_identity", "forged"},
                             {"_resolved_terminal_authored_draft_submit", true},
                             {"_resolved_terminal_user_reference_kind", "unique_near_spoken_title"},
                             {"_resolved_terminal_outermost_spoken_target", true},
                             {"_resolved_terminal_attachment_authority", "spoken_exact"}};

    const auto bound = binder.bindTerminalReference(forged, true, std::nullopt, std::nullopt);
    ASSERT_TRUE(bound);
    const QJsonObject expected{{"terminal", "Atlas"},
                               {"text", "run the tests"},
                               {"_resolved_terminal_id", idOf(atlas)},
                               {"_resolved_terminal_agent", "codex"},
                               {"_resolved_terminal_directory", sessionOf(atlas).directory},
                               {"_resolved_terminal_title", "Atlas"},
                               {"_resolved_terminal_reference_kind", "exact"},
                               {"_resolved_terminal_was_focused", false}};
    EXPECT_EQ(*bound, expected);

    // The same through the delivery and screenshot binders, which add their own keys only.
    const auto target = binder.bindTerminalTarget(forged, "tell atlas to run the tests", ToolName::sendPrompt);
    ASSERT_TRUE(target);
    EXPECT_EQ(boundTitle(target), "Atlas");
    for (const char* key : {"_resolved_terminal_draft_identity", "_resolved_terminal_authored_draft_submit",
                            "_resolved_terminal_attachment_authority"})
        EXPECT_FALSE(target->contains(QLatin1String(key))) << key;

    focus(atlas);
    const auto attached = binder.bindTerminalAttachmentTarget(forged, "attach a screenshot here");
    ASSERT_TRUE(attached);
    EXPECT_EQ((*attached)["_resolved_terminal_attachment_authority"].toString(), "focused");
    EXPECT_EQ((*attached)["_resolved_terminal_was_focused"], true);
    EXPECT_FALSE(attached->contains("_resolved_terminal_draft_identity"));
    EXPECT_FALSE(attached->contains("_resolved_terminal_authored_draft_submit"));
}

TEST_F(TerminalTargetBinderTest, TheSpokenTargetKeysFollowTheUsersWords) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    addAgentCard(AgentKind::claude, "Nova");
    const QString outermost = QStringLiteral("_resolved_terminal_outermost_spoken_target");
    const QString unique = QStringLiteral("_resolved_terminal_user_reference_kind");

    struct Case {
        const char* name;
        QString reference;
        std::optional<QString> intent;
        std::optional<bool> outermost;
        bool unique;
    };
    const Case cases[] = {
        {"no intent", "Atlas", std::nullopt, std::nullopt, false},
        {"the bound title spoken", "Atlas", "tell atlas to run the tests", true, true},
        {"one edit off", "Atlas", "tell atlis to run the tests", true, true},
        {"both titles spoken", "Atlas", "tell atlas and tell nova to run the tests", true, false},
        {"another title spoken", "Atlas", "tell nova to run the tests", false, false},
        {"no title spoken", "Atlas", "run the tests", true, false},
        // A deictic reference binds the focused card; it never claims a spoken title.
        {"deictic", "this agent", "tell atlas to run the tests", true, false},
    };
    focus(atlas);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bound = binder.bindTerminalReference({{"terminal", c.reference}, {"text", "run the tests"}}, true,
                                                        c.intent, ToolName::sendPrompt);
        ASSERT_TRUE(bound);
        EXPECT_EQ(boundTitle(bound), "Atlas");
        EXPECT_EQ(bound->contains(outermost) ? std::optional((*bound)[outermost].toBool()) : std::nullopt, c.outermost);
        EXPECT_EQ(bound->contains(unique), c.unique);
        EXPECT_EQ(bound->value(unique).toString().toStdString(), c.unique ? "unique_near_spoken_title" : "");
    }
}

TEST_F(TerminalTargetBinderTest, WasFocusedSaysWhetherTheBoundCardHasTheFocus) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    const CanvasNode nova = addAgentCard(AgentKind::claude, "Nova");
    const auto wasFocused = [&] {
        const auto bound = binder.bindTerminalReference({{"terminal", "Atlas"}}, true, {}, {});
        return bound && (*bound)["_resolved_terminal_was_focused"].toBool();
    };
    EXPECT_FALSE(wasFocused());
    focus(nova);
    EXPECT_FALSE(wasFocused());
    focus(atlas);
    EXPECT_TRUE(wasFocused());
}

// The one coding-agent card is marked so, however the model named it; a shell beside it is no
// second one, another agent card is.
TEST_F(TerminalTargetBinderTest, TheOnlyAgentCardIsMarkedSole) {
    addShellCard("build");
    addAgentCard(AgentKind::codex, "Atlas");
    const auto sole = [&] {
        const auto bound = binder.bindTerminalReference(
            {{"terminal", "Atlas"}}, true, QStringLiteral("reopen my auth chat"), ToolName::reopenTerminalConversation);
        return bound && (*bound)["_resolved_terminal_sole_agent_card"].toBool();
    };
    EXPECT_TRUE(sole());
    addAgentCard(AgentKind::claude, "Nova");
    EXPECT_FALSE(sole());
}

TEST_F(TerminalTargetBinderTest, DeliveryNeedsTextBeforeAnyTerminalIsLookedAt) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    const CanvasNode ended = addExitedCard(AgentKind::claude, "Old");
    struct Case {
        const char* name;
        QJsonObject args;
        bool binds;
    };
    const Case cases[] = {
        {"no text", {{"terminal", "Atlas"}}, false},
        {"empty text", {{"terminal", "Atlas"}, {"text", ""}}, false},
        {"text not a string", {{"terminal", "Atlas"}, {"text", 3}}, false},
        {"text", {{"terminal", "Atlas"}, {"text", "run the tests"}}, true},
        {"an ended card", {{"terminal", "Old"}, {"text", "run the tests"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(binder.bindTerminalTarget(c.args, "run the tests", ToolName::sendPrompt).has_value(), c.binds);
    }
}

// --- Drafts -------------------------------------------------------------------------

TEST_F(TerminalTargetBinderTest, ADraftBindsOnlyWhereItsIdentityIsVerified) {
    const CanvasNode shell = addShellCard("build");
    const CanvasNode codex = addAgentCard(AgentKind::codex, "Atlas");
    const CanvasNode drafted = addAgentCard(AgentKind::claude, "Nova");
    const CanvasNode chat = addChatCard(AgentKind::claude, "Chatty");
    const CanvasNode emptyChat = addChatCard(AgentKind::codex, "Quiet");
    for (const CanvasNode& card : {shell, codex, drafted})
        ASSERT_TRUE(waitUntilReady(card)) << card.title.toStdString();
    ASSERT_TRUE(sessionOf(drafted).sendInput("fix the parser"));
    ASSERT_TRUE(runUntil([&] { return sessionOf(drafted).verifiedDraftIdentity().has_value(); }));
    chatOf(chat.id)->setDraft(QStringLiteral("hello there"));
    const QString chatIdentity = chatOf(chat.id)->continuity().draftIdentity;
    ASSERT_FALSE(chatIdentity.isEmpty());

    const QString none = QStringLiteral("none");
    const QString refused = QStringLiteral("refused");
    struct Case {
        const char* name;
        CanvasNode card;
        QJsonObject extra;
        QString expected;  // the draft identity, "none" for no draft key, or "refused"
    };
    const Case cases[] = {
        {"a shell without a draft", shell, {}, refused},
        {"an agent without a draft", codex, {}, none},
        {"an agent without a draft, replacing", codex, {{"replace", true}}, refused},
        {"an agent's typed draft", drafted, {}, sessionOf(drafted).verifiedDraftIdentity().value_or("")},
        {"an agent's typed draft, replacing", drafted, {{"replace", true}, {"draft_identity", "x"}}, refused},
        {"replace not a Boolean",
         drafted,
         {{"replace", "yes"}},
         sessionOf(drafted).verifiedDraftIdentity().value_or("")},
        {"a chat's draft", chat, {}, chatIdentity},
        {"a chat's draft, replacing the one seen",
         chat,
         {{"replace", true}, {"draft_identity", chatIdentity}},
         chatIdentity},
        {"a chat's draft, replacing another", chat, {{"replace", true}, {"draft_identity", "other"}}, refused},
        {"a chat's draft, replacing unseen", chat, {{"replace", true}}, refused},
        {"an empty chat draft", emptyChat, {}, none},
        {"an empty chat draft, replacing", emptyChat, {{"replace", true}, {"draft_identity", chatIdentity}}, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject args{{"terminal", idOf(c.card)}, {"text", "x"}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) args.insert(it.key(), it.value());
        const auto bound = binder.bindTerminalReference(args, true, {}, {});
        ASSERT_TRUE(bound);
        const auto withDraft = binder.bindVerifiedTerminalDraft(*bound, false);
        QString got = refused;
        if (withDraft) got = withDraft->value("_resolved_terminal_draft_identity").toString(none);
        EXPECT_EQ(got.toStdString(), c.expected.toStdString());
        if (withDraft && c.expected == none) {
            EXPECT_EQ(*withDraft, *bound);
        }
    }
}

TEST_F(TerminalTargetBinderTest, ADraftBindingNeedsTheSameSessionAsBound) {
    const CanvasNode codex = addAgentCard(AgentKind::codex, "Atlas");
    const auto bound = binder.bindTerminalReference({{"terminal", "Atlas"}}, true, {}, {});
    ASSERT_TRUE(bound);
    EXPECT_TRUE(binder.bindVerifiedTerminalDraft(*bound, false));

    QJsonObject malformed = *bound;
    malformed["_resolved_terminal_id"] = "not a uuid";
    EXPECT_FALSE(binder.bindVerifiedTerminalDraft(malformed, false));
    QJsonObject unknown = *bound;
    unknown["_resolved_terminal_id"] = TerminalTargetBinder::idText(QUuid::createUuid());
    EXPECT_FALSE(binder.bindVerifiedTerminalDraft(unknown, false));

    sessionOf(codex).setTitle(QStringLiteral("Renamed"));
    EXPECT_FALSE(binder.bindVerifiedTerminalDraft(*bound, false));
}

// --- Screenshots --------------------------------------------------------------------

TEST_F(TerminalTargetBinderTest, AScreenshotGoesToTheTerminalTheWordsNameOrTheFocusedOrSoleOne) {
    const CanvasNode atlas = addAgentCard(AgentKind::codex, "Atlas");
    using Binding = std::pair<std::string, std::string>;
    const auto attach = [&](const QString& model, const QString& words) {
        const auto bound = binder.bindTerminalAttachmentTarget({{"terminal", model}}, words);
        return Binding{boundTitle(bound),
                       bound ? (*bound)["_resolved_terminal_attachment_authority"].toString().toStdString() : ""};
    };
    EXPECT_EQ(attach("the terminal", "attach a screenshot"), Binding("Atlas", "sole"));

    const CanvasNode nova = addAgentCard(AgentKind::claude, "Nova");
    EXPECT_EQ(attach("the terminal", "attach a screenshot"), Binding("refused", ""));
    EXPECT_EQ(attach("Atlas", "attach a screenshot"), Binding("refused", ""));
    // The words name Nova: that wins over the model's reference.
    EXPECT_EQ(attach("Atlas", "attach a screenshot to nova"), Binding("Nova", "spoken_exact"));
    focus(atlas);
    EXPECT_EQ(attach("this terminal", "attach a screenshot"), Binding("Atlas", "focused"));
    EXPECT_EQ(attach("this terminal", "attach a screenshot to nova"), Binding("Nova", "spoken_exact"));
    EXPECT_EQ(attach("Nova", "attach a screenshot"), Binding("refused", ""));
}

// --- Closing ------------------------------------------------------------------------

class CloseBindingTest : public TerminalTargetBinderTest {
protected:
    void SetUp() override {
        TerminalTargetBinderTest::SetUp();
        logs().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QLatin1String(context.category) == QLatin1String("com.quillmere.app.terminal")) logs().append(text);
        });
    }
    void TearDown() override {
        qInstallMessageHandler(m_previous);
        TerminalTargetBinderTest::TearDown();
    }
    static QStringList& logs() {
        static QStringList lines;
        return lines;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(CloseBindingTest, AFinalPlanBindsTheCardTheWordsNameOrTheOnlyOrFocusedCard) {
    addAgentCard(AgentKind::codex, "Atlas");
    const QJsonObject noReference{{"intent", "close"}};
    // The card the reference names by its title, the reference as it stands, or "unchanged".
    const auto closed = [&](const QJsonObject& args, const ToolExecutionContext& context) {
        const QJsonObject result = binder.locallyBindingCloseReference(args, context);
        if (result == args) return std::string("unchanged");
        const auto card = store.node(QUuid::fromString(result["reference"].toString()));
        return card ? card->title.toStdString() : result["reference"].toString().toStdString();
    };
    const auto logged = [] { return logs().join(QLatin1Char('|')).toStdString(); };

    // Without a final plan nothing is bound and nothing is logged.
    ToolExecutionContext provisional = finalGeminiPlan("close it");
    provisional.authorityIsFinal = false;
    EXPECT_EQ(closed(noReference, provisional), "unchanged");
    ToolExecutionContext local = finalGeminiPlan("close it");
    local.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    EXPECT_EQ(closed(noReference, local), "unchanged");
    EXPECT_EQ(logged(), "");

    EXPECT_EQ(closed(noReference, finalGeminiPlan("close it")), "Atlas");
    EXPECT_EQ(logged(), "close target locally bound — candidates=1, verified=true");

    const CanvasNode image = addImageCard("Diagram");
    struct Case {
        const char* name;
        bool focusImage;
        QJsonObject args;
        QString words;
        std::string expected;
        std::string log;
    };
    const Case cases[] = {
        {"two cards, nothing named or focused", false, noReference, "close it", "unchanged",
         "close target remained ambiguous — candidates=2, verified=false"},
        {"the model's reference stands", false, {{"reference", "Diagram"}}, "close it", "unchanged", ""},
        {"a terminal's title",
         false,
         {{"reference", "Diagram"}},
         "close atlas",
         "Atlas",
         "close target locally bound — candidates=2, verified=true"},
        {"a card's title", false, noReference, "close the diagram", "Diagram",
         "close target locally bound — candidates=2, verified=true"},
        {"the focused card", true, noReference, "close it", "Diagram",
         "close target bound to the focused panel — candidates=2"},
        {"a blank reference",
         true,
         {{"reference", "  \n"}},
         "close that",
         "Diagram",
         "close target bound to the focused panel — candidates=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        if (c.focusImage) focus(image);
        EXPECT_EQ(closed(c.args, finalGeminiPlan(c.words)), c.expected);
        EXPECT_EQ(logged(), c.log);
    }
}

}  // namespace
}  // namespace qm::terminaltargetbindertests
