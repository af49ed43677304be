// The announcement of a finished background computer-use task reads the agent's closing
// RESULT line, never the echo of the task prompt that asked for one. The agent is the fake
// agent on a real terminal, launched as a background computer-use card.
#include <gtest/gtest.h>

#include <QFile>

#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "Support/IsolatedTerminals.h"
#include "Voice/Session/VoiceSessionFixture.h"

namespace qm::backgroundresultannouncementtests {
namespace {

using namespace std::chrono_literals;

class BackgroundResultAnnouncementTest : public test::VoiceSessionFixture {
protected:
    void SetUp() override {
        test::isolateTerminalSessions(terminals, folder.path(), &clock);
        QObject::connect(&terminals, &TerminalManager::sessionCreated,
                         [this](TerminalSession*) { registry.ensurePolling(); });
    }
    void TearDown() override {
        terminals.terminateAll();
        test::VoiceSessionFixture::TearDown();
    }

    // A background computer-use card whose agent answers a prompt with `response`.
    TerminalSession* startAgent(const QString& response) {
        const QString script = folder.filePath(QStringLiteral("claude-%1").arg(++m_agents));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return nullptr;
        file.write(
            QStringLiteral("#!/bin/sh\nexec '%1' --style claude --busy-ms 300 --echo-break 'RESULT:' --response '%2'\n")
                .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), response)
                .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        TerminalAgentLaunchConfiguration configuration;
        configuration.computerUseServer =
            ComputerUseMCPServer{folder.filePath("cua-driver"), folder.filePath("driver.sock"), "com.quillmere.app"};
        auto created =
            terminals.createPreparedSession(AgentKind::claude, script, folder.path(),
                                            QStringLiteral("Mail task %1").arg(m_agents), configuration, true);
        return created ? *created : nullptr;
    }

    bool runUntil(const std::function<bool()>& done) {
        return test::waitUntil(
            [&] {
                advance(250ms);
                return done();
            },
            30s);
    }

    // The announcement line of the card's finished task.
    QString announcementOf(TerminalSession& session) {
        const QString prompt =
            BackgroundComputerUsePolicy::taskPrompt(QStringLiteral("Send the draft"), {QStringLiteral("Mail (pid 7)")});
        if (!runUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; })) return {};
        TerminalSession::InjectionRequest request;
        request.prompt = prompt;
        request.submit = true;
        if (session.inject(request).state() != TerminalDeliveryTicket::State::written) return {};
        registry.recordSubmittedDelivery(session, QStringLiteral("Send the draft"));
        const QString title = QStringLiteral("terminal \"%1\"").arg(session.title());
        QString line;
        runUntil([&] {
            for (const QString& text : textsOfLatest()) {
                for (const QString& row : text.split(u'\n'))
                    if (row.contains(title)) line = row;
            }
            return !line.isEmpty();
        });
        return line;
    }

    int m_agents = 0;
};

TEST_F(BackgroundResultAnnouncementTest, OnlyTheAgentsOwnResultLineCounts) {
    startLive();
    TerminalSession* reported = startAgent(QString::fromUtf8("⏺ RESULT: Done - sent the draft"));
    ASSERT_NE(reported, nullptr);
    const QString done = announcementOf(*reported);
    EXPECT_TRUE(done.startsWith("- finished (the agent reported done): ")) << done.toStdString();

    // The terminal shows the prompt's own "RESULT: done - what you did": no report.
    TerminalSession* echoed = startAgent(QString::fromUtf8("● Done."));
    ASSERT_NE(echoed, nullptr);
    const QString plain = announcementOf(*echoed);
    EXPECT_TRUE(plain.startsWith("- finished: ")) << plain.toStdString();
    EXPECT_TRUE(echoed->visibleOutput(40).contains(QStringLiteral("\nRESULT: done - what you did")))
        << echoed->visibleOutput(40).toStdString();
}

}  // namespace
}  // namespace qm::backgroundresultannouncementtests
