#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "App/AppServices.h"
#include "App/Remote/RemoteTestEnvironment.h"
#include "Canvas/Store/CanvasStore.h"
#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Core/AppShell/AppState.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Platform/ServiceAdvertiser.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Support/IsolatedTerminals.h"
#include "Support/PhoneSimulator.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::test {

// The real application services on a manual clock, a listener on loopback at a free
// port over a store in a temporary folder, the bridge between them, and phones paired
// to it with the real client.
class RemoteBridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SupportDirectory::setOverride(support());
        app = std::make_unique<AppServices>(environment());
        app->bootstrap();
        isolateTerminalSessions(app->terminals(), home.path(), &clock);
        project = home.filePath(QStringLiteral("project"));
        QDir().mkpath(project);
        auto opened = RemoteDeviceStore::open(home.filePath(QStringLiteral("RemoteControl")), clock, remoteSecrets);
        ASSERT_TRUE(opened.has_value());
        store = *opened;
        server = std::make_unique<RemoteControlServer>(store, QStringLiteral("Studio"), clock, nullptr);
        server->start(0, RemoteControlServer::Scope::localOnly);
        ASSERT_TRUE(waitUntil([&] { return server->status().isListening; }));
        port = server->status().port.value_or(0);
        bridge = std::make_unique<RemoteControlBridge>(app->remoteBridgeServices(), *server);
    }

    void TearDown() override {
        phones.clear();
        if (bridge) bridge->stop();
        if (server) server->stop();
        bridge.reset();
        server.reset();
        if (app) app->shutdown();
        app.reset();
        SupportDirectory::setOverride(QString());
    }

    QString support() const { return home.filePath(QStringLiteral("Quillmere")); }

    AppServices::Environment environment() {
        AppServices::Environment env = test::remoteTestEnvironment(clock, support());
        env.generativeLanguageEndpoint = generativeLanguageEndpoint;
        return env;
    }

    void setReady() { app->state().setPhase(AppPhase::ready); }

    // A phone paired through a fresh code and connected; the bridge has seen it open.
    // `timer` false stops the push timer, so the test drives every pass itself.
    PhoneSimulator& connectPhone(bool timer = false) {
        const auto invite =
            store->makeInvite(QStringLiteral("Studio"), {QStringLiteral("127.0.0.1:%1").arg(port)}, std::nullopt);
        EXPECT_TRUE(invite);
        phones.push_back(std::make_unique<PhoneSimulator>(clock, QStringLiteral("Phone %1").arg(phones.size() + 1)));
        PhoneSimulator& phone = *phones.back();
        EXPECT_TRUE(phone.scan(invite->linkText()));
        connect(phone, PhoneSimulator::Token::send, timer);
        return phone;
    }

    // Back again on the phone's key alone: the pairing code is spent.
    void reconnect(PhoneSimulator& phone, bool timer = false) { connect(phone, PhoneSimulator::Token::omit, timer); }

    void connect(PhoneSimulator& phone, PhoneSimulator::Token token, bool timer) {
        const auto before = server->status().connectedDeviceIds.size();
        const auto ack = QCoro::waitFor(phone.connectDirect(token));
        ASSERT_TRUE(ack.has_value());
        // The open notification follows the phone's first sealed frame on the main thread;
        // a ping after it is answered by the bridge.
        EXPECT_TRUE(waitUntil([&] { return server->status().connectedDeviceIds.size() > before; }));
        EXPECT_TRUE(ping(phone));
        EXPECT_TRUE(bridge->isPushing());
        if (!timer)
            if (auto* pushTimer = bridge->findChild<QTimer*>()) pushTimer->stop();
    }

    // The computer's answer; a refusal comes back as ok false with its text.
    RemoteResponse ask(PhoneSimulator& phone, RemoteOp op, RemoteArgs args = {}) {
        const auto answer = QCoro::waitFor(phone.request(op, std::move(args)));
        if (answer) return *answer;
        const auto* refused = std::get_if<RemoteClientError>(&answer.error());
        EXPECT_TRUE(refused && refused->kind == RemoteClientError::Kind::server)
            << qPrintable(describe(answer.error()));
        RemoteResponse response;
        if (refused) response.error = refused->text;
        return response;
    }

    // A round trip: everything pushed before it has arrived once it is answered.
    bool ping(PhoneSimulator& phone) {
        const auto answer = QCoro::waitFor(phone.request(RemoteOp::ping));
        return answer && answer->ok;
    }

    static int count(const PhoneSimulator& phone, RemoteEventKind kind) {
        return int(std::ranges::count_if(phone.events(), [&](const RemoteEvent& event) { return event.kind == kind; }));
    }

    bool waitAdvancing(const std::function<bool()>& done) {
        return waitUntil([&] {
            if (done()) return true;
            clock.advance(std::chrono::milliseconds(20));
            return done();
        });
    }

    // A plain shell card (the isolated zsh), ready at its prompt.
    CanvasNode addShell(const QString& title) {
        const auto card = app->canvas().addPreparedTerminal(AgentKind::shell, std::nullopt, project, title, {},
                                                            std::nullopt, TerminalPresentationMode::terminal);
        EXPECT_TRUE(card);
        if (!card) return {};
        TerminalSession& session = *app->terminals().session(card->id);
        EXPECT_TRUE(waitAdvancing([&] { return session.runtimeState() == TerminalRuntimeState::ready; }));
        return *card;
    }

    // A card running the fake agent in `agent`'s style, recording what it reads.
    CanvasNode addAgent(AgentKind agent, const QString& title,
                        TerminalPresentationMode mode = TerminalPresentationMode::terminal) {
        const QString record = home.filePath(QStringLiteral("record-%1").arg(++m_cards));
        const QString script = home.filePath(QStringLiteral("bin/agent-%1").arg(m_cards));
        QDir().mkpath(QFileInfo(script).absolutePath());
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style %2 --record '%3'\n")
                       .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), rawValue(agent), record)
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const auto card = app->canvas().addPreparedTerminal(agent, script, project, title, {}, std::nullopt, mode);
        EXPECT_TRUE(card);
        if (!card) return {};
        m_records.insert(card->id, record);
        // A card shown as chat runs its chat session, not its terminal program.
        if (mode == TerminalPresentationMode::terminal) {
            TerminalSession& session = *app->terminals().session(card->id);
            EXPECT_TRUE(waitAdvancing([&] { return session.runtimeState() == TerminalRuntimeState::ready; }));
        }
        return *card;
    }

    // Everything the card's fake agent read, as recorded (escaped).
    QByteArray reads(const QUuid& card) const {
        QFile file(m_records.value(card));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QByteArray bytes;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("read ")) bytes += line.mid(5);
        return bytes;
    }

    TerminalSession& terminal(const CanvasNode& card) { return *app->terminals().session(card.id); }

    static QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

    QTemporaryDir home;
    ManualClock clock;
    InMemorySecretStore remoteSecrets;
    QString project;
    std::unique_ptr<AppServices> app;
    std::shared_ptr<RemoteDeviceStore> store;
    std::unique_ptr<RemoteControlServer> server;
    std::unique_ptr<RemoteControlBridge> bridge;
    std::vector<std::unique_ptr<PhoneSimulator>> phones;
    quint16 port = 0;
    // Where Gemini is reached; a test sets it before SetUp to point at a local fake.
    std::optional<GenerativeLanguageEndpoint> generativeLanguageEndpoint;

private:
    int m_cards = 0;
    QHash<QUuid, QString> m_records;
};

}  // namespace qm::test
