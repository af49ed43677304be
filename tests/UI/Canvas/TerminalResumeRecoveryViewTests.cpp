// The panel over an agent card whose relaunch could not resume its saved conversation,
// and the conversation picker it opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>

#include "Canvas/Store/CanvasStore.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/TerminalSessionViewModel.h"
#include "UI/Support/QmlHarness.h"

namespace qm::resumerecoverytests {
namespace {

using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString kThread = QStringLiteral("019b0c4e-1111-7aaa-8bbb-0123456789ab");
const QString kOtherThread = QStringLiteral("019b0c4e-2222-7aaa-8bbb-0123456789ab");
const QString kLongFailure = QStringLiteral(
    "This conversation is open in another Codex window. Close it there before continuing here, or choose a "
    "different conversation. Your draft and the card's settings are kept while you decide, and nothing is sent "
    "to the agent until it runs again.");

// Codex cards whose program fails at once, so every launch ends as it starts; a launch
// that meant to resume a conversation then reports the failure the test chose.
class TerminalResumeRecoveryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
            GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
        TerminalSession::Services services = ui.terminals->sessionServices();
        services.failedResumeMessage = [](const QString&) { return std::optional<QString>(kLongFailure); };
        ui.terminals->setSessionServices(services);
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
        ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    }

    // A card that resumed `conversation` (none: an exact launch bound to no conversation)
    // and failed; shown with its panel. Null when it could not be made.
    TerminalSession* failedCard(std::optional<QString> conversation, QPointF at = QPointF(0, 0),
                                QSizeF size = QSizeF(560, 420)) {
        TerminalAgentLaunchConfiguration exact;
        exact.sessionMode = SessionMode::exact;
        exact.sessionSelector = conversation;
        const auto session = ui.terminals->createPreparedSession(AgentKind::codex, QStringLiteral("/bin/false"),
                                                                 ui.home.path(), std::nullopt, exact, true);
        if (!session) return nullptr;
        CanvasNode node;
        node.id = (*session)->id;
        node.content = TerminalNodeContent{node.id, AgentKind::codex};
        node.title = QStringLiteral("Review");
        node.position = at;
        node.size = size;
        node.z = 1;
        QList<CanvasNode> nodes = ui.canvas->nodes();
        nodes.append(node);
        ui.canvas->setNodes(nodes);
        TerminalSession* shown = *session;
        if (!ui.runUntil([&] { return panel(*shown) != nullptr; })) return nullptr;
        return shown;
    }

    QQuickItem* part(const TerminalSession& session, const QString& name) const {
        return itemNamed(ui.find(QStringLiteral("node-") + session.id.toString(QUuid::WithoutBraces)), name);
    }
    QQuickItem* panel(const TerminalSession& session) const { return part(session, QStringLiteral("resumeRecovery")); }
    bool shows(const TerminalSession& session, const QString& name) const {
        const QQuickItem* item = part(session, name);
        return item && item->isVisible();
    }
    // The open sheet, found through its item in the window's overlay.
    QObject* sheet() const {
        QList<QQuickItem*> pending{ui.window()->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeLast();
            QObject* popup = item->parent();
            if (popup && popup->objectName() == QStringLiteral("recoveryPickerSheet") &&
                popup->property("opened").toBool())
                return popup;
            pending.append(item->childItems());
        }
        return nullptr;
    }
    void openPicker(const TerminalSession& session) {
        ui.click(part(session, QStringLiteral("resumeChooseButton")));
        ui.settle();
        ASSERT_NE(sheet(), nullptr);
    }
    void answer(const char* signal, std::optional<QString> conversationID = std::nullopt) {
        ASSERT_NE(sheet(), nullptr);
        if (conversationID)
            ASSERT_TRUE(QMetaObject::invokeMethod(sheet(), signal, Q_ARG(QString, *conversationID)));
        else
            ASSERT_TRUE(QMetaObject::invokeMethod(sheet(), signal));
        ui.settle();
    }

    QmlHarness ui;
};

// In a card as narrow as a grid of three makes it, the choices wrap onto more lines and
// every one of them stays inside the panel.
TEST_F(TerminalResumeRecoveryViewTest, TheChoicesWrapInsideANarrowCard) {
    const TerminalSession* card = failedCard(kThread, QPointF(0, 0), QSizeF(360, 420));
    ASSERT_NE(card, nullptr);
    const QRectF box = ui.sceneRect(panel(*card));
    double lowest = 0;
    for (const char* name : {"resumeRetryButton", "resumeChooseButton", "resumeNewChatButton"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(shows(*card, QString::fromLatin1(name)));
        const QRectF button = ui.sceneRect(part(*card, QString::fromLatin1(name)));
        EXPECT_TRUE(box.contains(button)) << "the button is cut off";
        lowest = std::max(lowest, button.bottom());
    }
    EXPECT_GT(lowest, ui.sceneRect(part(*card, QStringLiteral("resumeRetryButton"))).bottom())
        << "the choices take a second line";
    ui.saveScreenshotIfAsked(
        QStringLiteral("resume-recovery-narrow"),
        ui.sceneRect(ui.find(QStringLiteral("node-") + card->id.toString(QUuid::WithoutBraces))).toRect());
}

TEST_F(TerminalResumeRecoveryViewTest, TheButtonsStayBelowTheWholeMessageAndRetryNeedsAConversation) {
    const TerminalSession* card = failedCard(kThread);
    ASSERT_NE(card, nullptr);
    const TerminalSession& session = *card;
    EXPECT_TRUE(shows(session, QStringLiteral("resumeRetryButton")));
    EXPECT_TRUE(shows(session, QStringLiteral("resumeChooseButton")));
    EXPECT_TRUE(shows(session, QStringLiteral("resumeNewChatButton")));
    EXPECT_EQ(part(session, QStringLiteral("resumeRetryButton"))->property("text").toString(),
              QStringLiteral("Retry saved conversation"));
    const QQuickItem* message = part(session, QStringLiteral("resumeRecoveryMessage"));
    EXPECT_EQ(message->property("text").toString(), kLongFailure);
    EXPECT_GT(message->property("lineCount").toInt(), 1) << "the message wraps";
    EXPECT_FALSE(message->property("truncated").toBool());
    const QRectF text = ui.sceneRect(message);
    const QRectF choices = ui.sceneRect(part(session, QStringLiteral("resumeRecoveryChoices")));
    EXPECT_GE(choices.top(), text.bottom());
    EXPECT_LE(choices.bottom(), ui.sceneRect(panel(session)).bottom());
    ui.saveScreenshotIfAsked(
        QStringLiteral("resume-recovery-panel"),
        ui.sceneRect(ui.find(QStringLiteral("node-") + session.id.toString(QUuid::WithoutBraces))).toRect());
    const std::uint64_t launches = session.launchGeneration();
    ui.click(part(session, QStringLiteral("resumeRetryButton")));
    EXPECT_GT(session.launchGeneration(), launches) << "the saved conversation is resumed again";
    EXPECT_EQ(session.conversationID(), kThread);

    // A session bound to no conversation has nothing to retry.
    const auto unbound = ui.terminals->createPreparedSession(AgentKind::codex, QStringLiteral("/bin/false"),
                                                             ui.home.path(), std::nullopt, {}, false);
    ASSERT_TRUE(unbound);
    ASSERT_FALSE((*unbound)->conversationID().has_value());
    TerminalSessionViewModel model(**unbound, [](TerminalSession&) -> QQuickItem* { return nullptr; });
    QQuickItem* root = ui.loadInline(R"(
import QtQuick
import Quillmere.UI
TerminalResumeRecoveryView { width: 560 }
)");
    ASSERT_NE(root, nullptr);
    root->setProperty("session", QVariant::fromValue(&model));
    ui.settle();
    EXPECT_FALSE(itemNamed(root, QStringLiteral("resumeRetryButton"))->isVisible());
    EXPECT_TRUE(itemNamed(root, QStringLiteral("resumeChooseButton"))->isVisible());
    EXPECT_TRUE(itemNamed(root, QStringLiteral("resumeNewChatButton"))->isVisible());
}

TEST_F(TerminalResumeRecoveryViewTest, ThePickerClosesOnAChoiceOnlyOnceTheStoreRelaunchedTheCard) {
    TerminalSession* card = failedCard(kThread);
    ASSERT_NE(card, nullptr);
    TerminalSession& session = *card;
    openPicker(session);
    EXPECT_EQ(sheet()->property("title").toString(), QStringLiteral("Choose a saved conversation"));
    EXPECT_EQ(sheet()->property("subtitle").toString(),
              QStringLiteral("Open conversations stay with their current Codex window."));
    EXPECT_EQ(sheet()->property("agent").toString(), QStringLiteral("codex"));
    EXPECT_EQ(sheet()->property("directory").toString(), ui.home.path());
    const std::uint64_t launches = session.launchGeneration();

    // The store refuses an identifier that could reach the agent's command line as an option.
    answer("continued", QStringLiteral("--dangerously-bypass"));
    EXPECT_NE(sheet(), nullptr) << "a refused resume keeps the sheet open";
    EXPECT_EQ(session.launchGeneration(), launches);

    answer("continued", kOtherThread);
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_GT(session.launchGeneration(), launches);
    EXPECT_EQ(session.conversationID(), kOtherThread);
}

TEST_F(TerminalResumeRecoveryViewTest, CancellingThePickerClosesItAndChangesNothingElse) {
    TerminalSession* card = failedCard(kThread);
    ASSERT_NE(card, nullptr);
    TerminalSession& session = *card;
    const std::uint64_t launches = session.launchGeneration();
    openPicker(session);

    answer("cancelled");
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(session.launchGeneration(), launches);
    EXPECT_EQ(session.conversationID(), kThread);
    EXPECT_EQ(session.resumeFailure(), kLongFailure);
    EXPECT_TRUE(shows(session, QStringLiteral("resumeRecovery")));
    EXPECT_TRUE(shows(session, QStringLiteral("resumeRetryButton")));

    // The picker opens again afresh.
    openPicker(session);
    answer("newChatRequested");
    EXPECT_EQ(sheet(), nullptr) << "a new chat the store started closes the sheet";
    EXPECT_GT(session.launchGeneration(), launches);
}

}  // namespace
}  // namespace qm::resumerecoverytests
