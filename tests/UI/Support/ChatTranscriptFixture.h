#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

#include <QList>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QQuickItem>
#include <QSize>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "UI/Chat/AgentChatActions.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Support/QmlHarness.h"

namespace qm::test {

// Loads the transcript view over `model` with the model handed over as a plain value, as a
// card hands it over; false when the view did not load.
inline bool showChatTranscript(QmlHarness& ui, QObject* model) {
    if (!ui.loadInline("import QtQuick\n"
                       "Loader {\n"
                       "  function show(model) {\n"
                       "    setSource(\"qrc:/Quillmere/UI/AgentChatTranscriptView.qml\", { transcript: model })\n"
                       "  }\n"
                       "}",
                       QSize(700, 600)))
        return false;
    QMetaObject::invokeMethod(ui.root(), "show", Q_ARG(QVariant, QVariant::fromValue(model)));
    ui.settle();
    return true;
}

// A real chat session over a scripted adapter on the harness's manual clock, and its
// transcript view in the harness's window.
class ChatTranscriptFixture : public ::testing::Test {
protected:
    explicit ChatTranscriptFixture(QmlHarness::Motion motion = QmlHarness::Motion::reduced) : ui(motion) {}

    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override {
        // The view lets go of the model first.
        if (ui.root()) ui.root()->setProperty("source", QUrl());
        ui.settle();
        model.reset();
        if (session) session->stop();
        QLocale::setDefault(QLocale::c());
    }

    // What the view's presses reach: nothing, unless a fixture records them.
    virtual AgentChatActions actions() { return AgentChatActions({}, {}); }

    // Starts a chat whose agent reports `events` at once, and shows its transcript.
    void open(QList<AgentChatEvent> events, AgentKind agent = AgentKind::claude) {
        adapters.prepare = [events = std::move(events)](ScriptedAgentChatAdapter& adapter) {
            adapter.startEvents = events;
        };
        session.reset(adapters.sessions(
            ui.clock, ui.home.path())({.id = QUuid::createUuid(), .agent = agent, .directory = ui.home.path()}));
        QCoro::waitFor(session->start());
        flush();
        model = std::make_unique<AgentChatTranscriptViewModel>(*session, ui.clock, actions());
        ASSERT_TRUE(showChatTranscript(ui, model.get()));
    }

    ScriptedAgentChatAdapter& adapter() { return adapters.last(); }
    // Lets the session's 1/30 s flush and the view's deferred scrolls happen.
    void flush() {
        ui.clock.advance(std::chrono::milliseconds(50));
        ui.settle();
        ui.settle();
    }
    void report(const AgentChatEvent& event) { adapter().report(event); }

    QmlHarness ui;
    ScriptedAdapterFactory adapters;
    std::unique_ptr<AgentChatSession> session;
    std::unique_ptr<AgentChatTranscriptViewModel> model;
};

}  // namespace qm::test
