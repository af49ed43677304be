// The body of an agent card that could not reopen, the Terminal/TUI switch's picker cases,
// and the card's one recovery picker sheet between them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>

#include <QCoro/QCoroTask>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Support/AgentChatSessionState.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/NodeViewModel.h"
#include "UI/Cards/AgentRecoveryController.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::agentrestorationviewtests {
namespace {

using namespace std::chrono_literals;
using Mode = TerminalPresentationMode;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString kUnavailable = QStringLiteral("Codex is unavailable. Repair its installation, then retry.");
const QString kThread = QStringLiteral("019b0c4e-1111-7aaa-8bbb-0123456789ab");

TerminalAgentLaunchConfiguration exactly(const QString& conversation) {
    TerminalAgentLaunchConfiguration settings;
    settings.sessionMode = SessionMode::exact;
    settings.sessionSelector = conversation;
    return settings;
}

class AgentRestorationViewTest : public test::ChatCardRunFixture {
protected:
    void SetUp() override {
        ChatCardRunFixture::SetUp();
        project = ui.home.filePath(QStringLiteral("project"));
        ASSERT_TRUE(QDir().mkpath(project));
        const auto workspace = ui.workspaces->create(project);
        ASSERT_TRUE(workspace);
        ASSERT_TRUE(ui.workspaces->activate(workspace->id));
        workspaceID = workspace->id;
    }

    void loadCanvas() {
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
        ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    }

    // A saved Codex card that could not reopen, shown and awaiting its relaunch.
    CanvasNode waitingCard(std::optional<QString> failure, TerminalAgentLaunchConfiguration saved = {},
                           Mode presentation = Mode::terminal, QPointF at = QPointF(20, 120)) {
        CanvasStoredNode stored;
        stored.kind = CanvasStoredNode::terminalKind;
        stored.id = QUuid::createUuid();
        stored.agent = AgentKind::codex;
        stored.directory = project;
        stored.launchConfiguration = saved;
        stored.title = QStringLiteral("Review");
        stored.presentation = presentation;
        ui.canvas->restorer().setUnrestoredTerminalNode(stored.id, stored);
        CanvasNode node;
        node.id = stored.id;
        node.content = TerminalNodeContent{node.id, AgentKind::codex};
        node.title = stored.title;
        node.position = at;
        node.size = QSizeF(720, 420);
        node.z = 1;
        node.presentation = presentation;
        node.restorationFailure = std::move(failure);
        return node;
    }

    QQuickItem* cardOf(const QUuid& id) const {
        return ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces));
    }
    QQuickItem* partOf(const QUuid& id, const QString& name) const { return itemNamed(cardOf(id), name); }
    bool shows(const QUuid& id, const QString& name) const {
        const QQuickItem* item = partOf(id, name);
        return item && item->isVisible();
    }
    // The sheet, found through its item in the window's overlay: the open one, else one
    // that closed and is not deleted yet.
    QObject* sheet() const {
        QObject* closed = nullptr;
        QList<QQuickItem*> pending{ui.window()->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeLast();
            QObject* popup = item->parent();
            if (popup && popup->objectName() == QStringLiteral("recoveryPickerSheet")) {
                if (popup->property("opened").toBool()) return popup;
                closed = popup;
            }
            pending.append(item->childItems());
        }
        return closed;
    }
    bool sheetOpen() const { return sheet() && sheet()->property("opened").toBool(); }
    void answer(const char* signal) {
        ASSERT_TRUE(sheet());
        ASSERT_TRUE(QMetaObject::invokeMethod(sheet(), signal));
        ui.settle();
    }
    void continueWith(const QString& conversationID) {
        ASSERT_TRUE(sheet());
        ASSERT_TRUE(QMetaObject::invokeMethod(sheet(), "continued", Q_ARG(QString, conversationID)));
        ui.settle();
    }

    QStringList inputs() const { return agent->recorded(QStringLiteral("input")); }

    QString project;
    QUuid workspaceID;
    // The saved conversations the chat's launch checks a Codex thread against.
    std::optional<AgentConversationCatalog> catalog;
};

// What the body says and offers, by what the card knows of its failure.
TEST_F(AgentRestorationViewTest, TheBodyOffersTheChoicesOnlyToACardThatFailedAndRetryOnlyWithAnExactConversation) {
    loadCanvas();
    CanvasNode ended = waitingCard(std::nullopt, {}, Mode::terminal, QPointF(20, 120));
    ui.canvas->restorer().forgetUnrestored(ended.id);
    // Outside text: each line one safe line, the line breaks kept.
    const QString outside = kUnavailable + QStringLiteral("\nRetry") + QChar(0x202E) + QStringLiteral(" later") +
                            QChar(0x07) + QStringLiteral(".");
    const CanvasNode failed = waitingCard(outside, {}, Mode::terminal, QPointF(760, 120));
    const CanvasNode exact = waitingCard(kUnavailable, exactly(kThread), Mode::terminal, QPointF(20, 580));
    ui.canvas->setNodes({ended, failed, exact});
    ui.settle();

    const struct {
        const char* label;
        QUuid id;
        QString headline;
        bool choices;
        bool retry;
    } cases[] = {
        {"no failure", ended.id, QStringLiteral("Terminal ended"), false, false},
        {"no exact conversation", failed.id, kUnavailable + QStringLiteral("\nRetry  later ."), true, false},
        {"an exact conversation", exact.id, kUnavailable, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(shows(c.id, QStringLiteral("agentRestoration")));
        EXPECT_EQ(partOf(c.id, QStringLiteral("restorationHeadline"))->property("text").toString(), c.headline);
        EXPECT_EQ(shows(c.id, QStringLiteral("retrySavedConversationButton")), c.retry);
        EXPECT_EQ(shows(c.id, QStringLiteral("chooseConversationButton")), c.choices);
        EXPECT_EQ(shows(c.id, QStringLiteral("startNewChatButton")), c.choices);
        EXPECT_EQ(shows(c.id, QStringLiteral("restorationNote")), c.choices);
        if (c.choices) {
            EXPECT_EQ(partOf(c.id, QStringLiteral("restorationNote"))->property("text").toString(),
                      QStringLiteral("Your draft and card settings are saved."));
        }
    }
    ui.saveScreenshotIfAsked(QStringLiteral("agent-restoration-view"), ui.sceneRect(cardOf(exact.id)).toRect());
}

// "Choose conversation" opens the picker over the card's saved folder; a cancel changes
// nothing, and a choice closes the sheet before the relaunch reaches the store.
TEST_F(AgentRestorationViewTest, ChooseConversationOpensThePickerAndItsChoiceClosesItBeforeTheRelaunch) {
    loadCanvas();
    const CanvasNode card = waitingCard(kUnavailable);
    ui.canvas->setNodes({card});
    ui.settle();

    ui.click(partOf(card.id, QStringLiteral("chooseConversationButton")));
    ui.settle();
    ASSERT_TRUE(sheetOpen());
    EXPECT_EQ(sheet()->property("title").toString(), QStringLiteral("Continue a saved conversation"));
    EXPECT_EQ(sheet()->property("subtitle").toString(),
              QStringLiteral("Select the exact conversation, then press Continue."));
    EXPECT_EQ(sheet()->property("agent").toString(), QStringLiteral("codex"));
    EXPECT_EQ(sheet()->property("directory").toString(), project);

    answer("cancelled");
    EXPECT_FALSE(sheetOpen());
    EXPECT_TRUE(ui.canvas->restorer().isTerminalAwaitingRestoration(card.id));
    EXPECT_EQ(ui.canvas->node(card.id)->restorationFailure, kUnavailable);
    EXPECT_TRUE(ui.terminals->sessions().isEmpty());

    // The identifier reaches the store as chosen, and the store refuses this one at once.
    ui.click(partOf(card.id, QStringLiteral("chooseConversationButton")));
    ui.settle();
    ASSERT_TRUE(sheetOpen());
    std::optional<bool> openWhenTheStoreChanged;
    QObject::connect(ui.canvas.get(), &CanvasStore::nodesChanged, ui.canvas.get(), [&] {
        if (!openWhenTheStoreChanged) openWhenTheStoreChanged = sheet() && sheet()->property("opened").toBool();
    });
    continueWith(QStringLiteral("--yolo"));
    EXPECT_EQ(openWhenTheStoreChanged, false);
    EXPECT_FALSE(sheetOpen());
    EXPECT_EQ(ui.canvas->node(card.id)->restorationFailure,
              TerminalPresentationPolicy::unresumableConversationIDMessage());
    // The choices stay for another try.
    EXPECT_TRUE(shows(card.id, QStringLiteral("chooseConversationButton")));
}

// On a card awaiting restoration either pill opens the picker for a relaunch in that
// presentation; a cancel leaves the card waiting.
TEST_F(AgentRestorationViewTest, EitherPillOfAWaitingCardOpensThePickerForARelaunchInThatPresentation) {
    loadCanvas();
    const CanvasNode card = waitingCard(kUnavailable, {}, Mode::tui);
    ui.canvas->setNodes({card});
    ui.settle();
    NodeViewModel* model = nullptr;
    for (QObject* each : cardOf(card.id)->findChildren<QObject*>(QStringLiteral("nodeViewModel")))
        model = qobject_cast<NodeViewModel*>(each);
    ASSERT_TRUE(model);

    for (const auto& [pill, label] : {std::pair{"tui", "TUI"}, std::pair{"terminal", "Terminal"}}) {
        SCOPED_TRACE(pill);
        ui.click(partOf(card.id, QStringLiteral("presentationPill-") + QString::fromLatin1(pill)));
        ui.settle();
        EXPECT_TRUE(model->recovery()->pickerShown());
        ASSERT_TRUE(sheetOpen());
        EXPECT_EQ(sheet()->property("title").toString(), QStringLiteral("Choose the conversation to continue"));
        EXPECT_EQ(sheet()->property("subtitle").toString(),
                  QStringLiteral("Choose a saved conversation or start a new chat in %1 mode.")
                      .arg(QString::fromLatin1(label)));
        EXPECT_EQ(sheet()->property("directory").toString(), project);
        EXPECT_TRUE(model->recovery()->pickerRestoresTerminal());
        answer("cancelled");
        EXPECT_FALSE(sheetOpen());
        EXPECT_TRUE(ui.canvas->restorer().isTerminalAwaitingRestoration(card.id));
        EXPECT_EQ(ui.canvas->node(card.id)->presentation, Mode::tui);
    }
}

// The relaunch a pill's choice starts carries the presentation and the choice to the store.
TEST_F(AgentRestorationViewTest, APillsChoiceRelaunchesTheCardInThatPresentationWithThatChoice) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    install(AgentKind::codex, {QStringLiteral("read")});
    loadCanvas();
    const CanvasNode fresh = waitingCard(kUnavailable, exactly(kThread), Mode::tui, QPointF(20, 120));
    const CanvasNode chosen = waitingCard(kUnavailable, {}, Mode::tui, QPointF(760, 120));
    ui.canvas->setNodes({fresh, chosen});
    ui.settle();

    ui.click(partOf(fresh.id, QStringLiteral("presentationPill-terminal")));
    ui.settle();
    answer("newChatRequested");
    EXPECT_FALSE(sheetOpen());
    ASSERT_TRUE(ui.runUntil([&] { return !ui.canvas->restorer().isTerminalAwaitingRestoration(fresh.id); }));

    ui.click(partOf(chosen.id, QStringLiteral("presentationPill-terminal")));
    ui.settle();
    continueWith(kThread);
    ASSERT_TRUE(ui.runUntil([&] { return !ui.canvas->restorer().isTerminalAwaitingRestoration(chosen.id); }));

    ASSERT_EQ(ui.terminals->sessions().size(), 2);
    for (const CanvasNode& node : ui.canvas->nodes()) {
        const TerminalSession* session = ui.terminals->session(node.id);
        ASSERT_TRUE(session);
        EXPECT_EQ(node.presentation, Mode::terminal);
        EXPECT_FALSE(node.restorationFailure);
        const TerminalAgentLaunchConfiguration& settings = session->launchConfiguration();
        if (node.position == chosen.position) {
            EXPECT_EQ(settings.sessionMode, SessionMode::exact);
            EXPECT_EQ(settings.sessionSelector, kThread);
        } else {
            // A new chat, not the exact conversation the card saved.
            EXPECT_EQ(settings.sessionMode, SessionMode::new_);
            EXPECT_NE(settings.sessionSelector, kThread);
        }
    }
}

// A live chat card whose switch lost its terminal while it waited: the store asks for a
// conversation, and the card's switch takes the request up, at once when it is first shown.
class ConversationChoiceRequestTest : public AgentRestorationViewTest {
protected:
    // A chat card whose agent is busy, so a switch to its terminal waits.
    CanvasNode busyChatCard(QPointF at) {
        const auto session = ui.terminals->createPreparedSession(AgentKind::codex, QStringLiteral("/bin/sh"), project,
                                                                 std::nullopt, {}, false);
        EXPECT_TRUE(session);
        CanvasNode node;
        node.id = session ? (*session)->id : QUuid::createUuid();
        node.content = TerminalNodeContent{node.id, AgentKind::codex};
        node.title = QStringLiteral("Chat");
        node.position = at;
        node.size = QSizeF(720, 420);
        node.z = 1;
        node.presentation = Mode::tui;
        auto* chat = new test::ScriptedAgentChatSession(node.id);
        ui.chats->insert(chat);
        test::editTranscript(*chat, [](AgentChatTranscript& edited) { edited.status = AgentChatStatus::working(); });
        return node;
    }
    // The switch to the terminal waits, then finds the terminal gone.
    void loseTerminalWhileSwitching(const CanvasNode& node) {
        ui.canvas->presentations().setPresentation(node.id, Mode::terminal);
        ASSERT_TRUE(ui.canvas->presentations().pendingPresentation(node.id));
        ui.terminals->close(node.id);
        ui.clock.advance(400ms);
        ui.settle();
    }
};

TEST_F(ConversationChoiceRequestTest, ARequestIsTakenUpAndRemovedAndItsChoiceSwitchesThroughTheStore) {
    const CanvasNode early = busyChatCard(QPointF(20, 120));
    ui.canvas->setNodes({early});
    loseTerminalWhileSwitching(early);
    ASSERT_TRUE(ui.canvas->presentations().conversationChoiceRequests().contains(early.id));

    // Waiting when the switch is first shown.
    loadCanvas();
    ui.settle();
    EXPECT_TRUE(ui.canvas->presentations().conversationChoiceRequests().isEmpty());
    ASSERT_TRUE(sheetOpen());
    EXPECT_EQ(sheet()->property("title").toString(), QStringLiteral("Choose the conversation to continue"));
    EXPECT_EQ(sheet()->property("subtitle").toString(),
              QStringLiteral("Choose a saved conversation or start a new chat in Terminal mode."));
    // The card has no terminal left: the folder saved for it.
    EXPECT_EQ(sheet()->property("directory").toString(), project);
    answer("cancelled");
    EXPECT_FALSE(sheetOpen());
    EXPECT_FALSE(ui.canvas->presentations().pendingPresentation(early.id));
    EXPECT_EQ(ui.canvas->node(early.id)->presentation, Mode::tui);

    // Raised while the switch is shown; the identifier chosen goes to the store's switch,
    // which refuses this one with its own hint.
    const CanvasNode late = busyChatCard(QPointF(760, 120));
    ui.canvas->setNodes({*ui.canvas->node(early.id), late});
    ui.settle();
    loseTerminalWhileSwitching(late);
    EXPECT_TRUE(ui.canvas->presentations().conversationChoiceRequests().isEmpty());
    ASSERT_TRUE(sheetOpen());
    continueWith(QStringLiteral("../other"));
    EXPECT_FALSE(sheetOpen());
    ASSERT_TRUE(ui.canvas->hint());
    EXPECT_EQ(ui.canvas->hint()->message, TerminalPresentationPolicy::unresumableConversationIDMessage());
}

// On a live card the pills only switch, through the store, which holds the switch while
// the agent is busy; no picker opens.
TEST_F(ConversationChoiceRequestTest, TheLiveCardsPillsSwitchThroughTheStoreAndOpenNoPicker) {
    const CanvasNode card = busyChatCard(QPointF(20, 120));
    ui.canvas->setNodes({card});
    loadCanvas();
    ui.settle();
    const QString pending = QStringLiteral("presentationPendingOutline");
    const auto press = [&](const char* pill) {
        ui.click(partOf(card.id, QStringLiteral("presentationPill-") + QString::fromLatin1(pill)));
        ui.settle();
    };

    // The current pill with nothing waiting does nothing.
    press("tui");
    EXPECT_FALSE(ui.canvas->hint());
    EXPECT_FALSE(ui.canvas->presentations().pendingPresentation(card.id));
    // The other one waits for the agent, and asked again still waits.
    for (int i = 0; i < 2; ++i) {
        press("terminal");
        EXPECT_EQ(ui.canvas->presentations().pendingPresentation(card.id), Mode::terminal) << i;
    }
    EXPECT_TRUE(shows(card.id, pending));
    // The current pill cancels the waiting switch.
    press("tui");
    EXPECT_FALSE(ui.canvas->presentations().pendingPresentation(card.id));
    ASSERT_TRUE(ui.canvas->hint());
    EXPECT_EQ(ui.canvas->hint()->message, QStringLiteral("Staying in TUI."));
    EXPECT_FALSE(shows(card.id, pending));
    EXPECT_EQ(ui.canvas->node(card.id)->presentation, Mode::tui);
    EXPECT_FALSE(sheetOpen());
}

// End to end over the real canvas, the Codex adapter and the scripted agent as `codex`:
// a saved Codex chat card whose program is missing at start waits with its reason; once
// installed, the conversation chosen in the picker is the one the agent resumes.
TEST_F(AgentRestorationViewTest, ASavedCodexCardWhoseProgramWasMissingRelaunchesOnTheChosenConversation) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    if (QGuiApplication::platformName() != QStringLiteral("xcb") && test::PrivateXServer::isInstalled())
        return test::rerunUnderPrivateXServer();

    const QStringList threads = {QStringLiteral("019b0c4e-0001-7aaa-8bbb-0123456789ab"),
                                 QStringLiteral("019b0c4e-0002-7aaa-8bbb-0123456789ab"),
                                 QStringLiteral("019b0c4e-0003-7aaa-8bbb-0123456789ab")};
    const QString chosen = threads[1];
    install(
        AgentKind::codex,
        {QStringLiteral(R"(answer initialize {"id":@@,"result":{"userAgent":"codex"}}\n)"),
         QStringLiteral(R"(answer thread/resume {"id":@@,"result":{"thread":{"id":"%1","turns":[]},"model":"gpt"}}\n)")
             .arg(chosen),
         QStringLiteral(R"(answer thread/turns/list {"id":@@,"result":{"data":[],"nextCursor":null}}\n)"),
         QStringLiteral("read")});
    for (const QString& thread : threads) {
        const QByteArray meta = QJsonDocument(QJsonObject{{"type", "session_meta"},
                                                          {"payload", QJsonObject{{"id", thread}, {"cwd", project}}}})
                                    .toJson(QJsonDocument::Compact);
        // Codex lists a thread once the user said something in it.
        const QByteArray prompt =
            QJsonDocument(
                QJsonObject{{"type", "event_msg"},
                            {"payload", QJsonObject{{"type", "user_message"}, {"message", "task " + thread}}}})
                .toJson(QJsonDocument::Compact);
        ASSERT_TRUE(test::writeCardRunFile(agent->home.filePath(QStringLiteral(".codex/sessions/2026/01/02/"
                                                                               "rollout-2026-01-02T00-00-00-") +
                                                                thread + QStringLiteral(".jsonl")),
                                           meta + '\n' + prompt + '\n'));
    }
    catalog.emplace(AgentConversationCatalog::Settings{
        .homeDirectory = agent->home.path(), .environment = {}, .executable = {}, .clock = &ui.clock});
    ui.chats->services.catalog = &*catalog;
    ui.canvasModel->setConversationCatalog(&*catalog);
    // Missing when the canvas comes back.
    ASSERT_TRUE(QFile::remove(program(AgentKind::codex)));
    const QString savedID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QJsonObject saved{{"nodes", QJsonArray{QJsonObject{{"kind", "terminal"},
                                                             {"id", savedID},
                                                             {"agent", "codex"},
                                                             {"title", "Review"},
                                                             {"presentation", "tui"},
                                                             {"x", 40},
                                                             {"y", 90},
                                                             {"width", 760},
                                                             {"height", 520}}}},
                            {"offsetX", 0},
                            {"offsetY", 0},
                            {"scale", 1},
                            {"layoutMode", "manual"}};
    loadCanvas();
    ASSERT_TRUE(test::writeCardRunFile(ui.workspaces->canvasFilePath(workspaceID),
                                       QJsonDocument(saved).toJson(QJsonDocument::Compact)));
    const QStringList warnings = QCoro::waitFor(ui.canvas->restore());
    EXPECT_EQ(warnings, QStringList{describe(TerminalLaunchError::executableUnavailable(AgentKind::codex))});
    ASSERT_EQ(ui.canvas->nodes().size(), 1);
    nodeID = ui.canvas->nodes().first().id;
    ui.settle();
    ASSERT_TRUE(part(QStringLiteral("agentRestoration")));
    EXPECT_EQ(part(QStringLiteral("restorationHeadline"))->property("text").toString(), kUnavailable);
    screenshot(QStringLiteral("agent-restoration-view-codex"));

    ASSERT_TRUE(QFile::link(test::kScriptedChatAgent, program(AgentKind::codex)));
    ui.click(part(QStringLiteral("chooseConversationButton")));
    ui.settle();
    ASSERT_TRUE(sheetOpen());
    EXPECT_EQ(sheet()->property("title").toString(), QStringLiteral("Continue a saved conversation"));
    // The picker lists the three saved threads; the chosen one is clicked, then Continue.
    const auto rows = [&] { return ui.findAll(QStringLiteral("recoveryPickerRow")); };
    ASSERT_TRUE(ui.runUntil([&] { return rows().size() == threads.size(); }));
    QQuickItem* row = nullptr;
    for (QQuickItem* candidate : rows())
        if (candidate->property("conversationID").toString() == chosen) row = candidate;
    ASSERT_NE(row, nullptr);
    ui.click(row);
    ui.settle();
    screenshot(QStringLiteral("agent-restoration-picker-codex"));
    QQuickItem* proceed = ui.find(QStringLiteral("recoveryPickerContinue"));
    ASSERT_TRUE(proceed && proceed->isEnabled());
    ui.click(proceed);
    ui.settle();
    EXPECT_FALSE(sheetOpen());

    ASSERT_TRUE(ui.runUntil([&] { return !ui.canvas->restorer().isTerminalAwaitingRestoration(nodeID); }));
    nodeID = ui.canvas->nodes().first().id;
    ASSERT_TRUE(ui.runUntil([&] {
        for (const QString& input : inputs())
            if (test::object(input).value("method") == QStringLiteral("thread/resume")) return true;
        return false;
    }));
    QJsonObject resume;
    for (const QString& input : inputs())
        if (test::object(input).value("method") == QStringLiteral("thread/resume")) resume = test::object(input);
    EXPECT_EQ(resume.value("params").toObject().value("threadId").toString(), chosen);
    EXPECT_FALSE(ui.canvas->nodes().first().restorationFailure);
}

}  // namespace
}  // namespace qm::agentrestorationviewtests
