#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include <QQuickItem>
#include <QSizeF>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Support/QmlHarness.h"

namespace qm::test {

// A chat card of the real canvas screen whose chat is a real session over scripted
// adapters, open and idle when the test starts. A fixture names its card's agent and size.
template <QmlHarness::Motion motion = QmlHarness::Motion::reduced>
class ChatCardViewFixture : public ::testing::Test {
protected:
    virtual AgentKind cardAgent() const { return AgentKind::claude; }
    virtual QSizeF cardSize() const { return {760, 620}; }

    void SetUp() override {
        ui.chats->sessionFactory = adapters.sessions(ui.clock, ui.home.path());
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
        ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
        const auto session = ui.terminals->createPreparedSession(cardAgent(), QStringLiteral("/bin/sh"), ui.home.path(),
                                                                 std::nullopt, {}, false);
        ASSERT_TRUE(session);
        node.id = (*session)->id;
        node.content = TerminalNodeContent{node.id, cardAgent()};
        node.presentation = TerminalPresentationMode::tui;
        node.position = QPointF(0, 0);
        node.size = cardSize();
        node.z = 1;
        ui.canvas->setNodes({node});
        ASSERT_TRUE(ui.runUntil([&] { return ui.chats->session(node.id) && part(QStringLiteral("agentTUIChat")); }));
        chat = ui.chats->session(node.id);
        ASSERT_TRUE(ui.runUntil([&] { return chat->transcript().status.kind == AgentChatStatus::Kind::idle; }));
    }
    void TearDown() override { ui.chats->closeAll(); }

    QQuickItem* card() const { return ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces)); }
    QQuickItem* part(const QString& name) const { return itemNamed(card(), name); }
    ScriptedAgentChatAdapter& adapter() { return adapters.last(); }
    // Reports `event` and lets the session's flush and the view's layout happen.
    void report(const AgentChatEvent& event) {
        adapter().report(event);
        ui.clock.advance(std::chrono::milliseconds(50));
        ui.settle();
        ui.settle();
    }

    QmlHarness ui{motion};
    ScriptedAdapterFactory adapters;
    CanvasNode node;
    AgentChatSession* chat = nullptr;
};

}  // namespace qm::test
