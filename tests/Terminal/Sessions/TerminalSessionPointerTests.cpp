// A click on the fake agent's composer becomes arrow keys the agent reads.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

namespace qm::terminalsessionpointertests {
namespace {

using namespace std::chrono_literals;

QByteArray pointerUnescaped(QByteArrayView text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes.append(char(QByteArray(text.sliced(i + 2, 2).data(), 2).toInt(nullptr, 16)));
            i += 3;
        } else {
            bytes.append(text[i]);
        }
    }
    return bytes;
}

class TerminalSessionPointerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString recordPath() const { return home.filePath("record"); }

    std::unique_ptr<TerminalSession> makeSession(AgentKind agent) {
        const QString script = home.filePath("agent-" + rawValue(agent));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) return nullptr;
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style %2 --record '%3'\n")
                       .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), rawValue(agent), recordPath())
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        TerminalSession::Services services;
        services.clock = &clock;
        services.errors = &errors;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("HOME", home.path());
        services.environment = environment;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        services.runDiscoveryProcess = {};
        services.conversations = {};
        return std::make_unique<TerminalSession>(
            QUuid::createUuid(), agent, agent == AgentKind::shell ? std::nullopt : std::optional(script), std::nullopt,
            std::nullopt, TerminalAgentLaunchConfiguration{}, true, services);
    }

    // Every byte the agent read from its terminal, in order.
    QByteArray received() const {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QByteArray bytes;
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeLast();  // empty, or a line still being written
        for (const QByteArray& line : lines) {
            if (line.startsWith("read ")) bytes += pointerUnescaped(line.mid(5));
        }
        return bytes;
    }

    // What the agent read after `before`, up to a marker key written last.
    QByteArray receivedSince(TerminalSession& session, qsizetype before) {
        EXPECT_TRUE(session.sendInput("#"));
        if (!test::waitUntil([&] { return received().endsWith('#'); })) return "marker never arrived";
        return received().mid(before).chopped(1);
    }

    bool pollUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            clock.advance(250ms);
            return done();
        });
    }

    QTemporaryDir home;
    ManualClock clock;
    ErrorCenter errors{clock};
};

TEST_F(TerminalSessionPointerTest, ClickOnTheDraftMovesTheCaretByArrowKeys) {
    const auto session = makeSession(AgentKind::claude);
    ASSERT_TRUE(pollUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }));
    EXPECT_TRUE(session->sendInput("fix the parser"));
    ASSERT_TRUE(test::waitUntil([&] { return session->deliveryComposerState() == TerminalComposerState::draft; }));

    const VtScreen& screen = session->terminalView().screen();
    const int row = screen.cursorRow();
    const int end = screen.cursorColumn();
    const int the = int(screen.rowText(row).indexOf(u"the"));
    ASSERT_GT(the, 0);
    const auto click = [&](int cellRow, int cellColumn) {
        return session->terminalView().handlePromptClick(cellRow, cellColumn);
    };

    struct Case {
        const char* name;
        int row;
        int column;
        bool consumed;
        QByteArray keys;
    } cases[] = {
        {"left into the draft", row, the, true, QByteArray("\x1b[D").repeated(end - the)},
        {"on the cursor itself", row, end, true, {}},
        {"right of the draft goes to its end", row, end + 20, true, {}},
        {"a row without composer cells", 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = received().size();
        EXPECT_EQ(click(c.row, c.column), c.consumed);
        EXPECT_EQ(receivedSince(*session, before), c.keys);
        // Takes the marker back out of the draft.
        EXPECT_TRUE(session->sendInput("\x08"));
        ASSERT_TRUE(test::waitUntil([&] { return received().endsWith("#\x08") && screen.cursorColumn() == end; }));
    }
    session->terminate();
}

TEST_F(TerminalSessionPointerTest, ShellAndStoppedCardsNeverTakeTheClick) {
    const auto shell = makeSession(AgentKind::shell);
    ASSERT_TRUE(pollUntil([&] { return shell->runtimeState() == TerminalRuntimeState::ready; }));
    const VtScreen& shellScreen = shell->terminalView().screen();
    EXPECT_FALSE(shell->terminalView().handlePromptClick(shellScreen.cursorRow(), 0));
    shell->terminate();

    const auto agent = makeSession(AgentKind::claude);
    ASSERT_TRUE(pollUntil([&] { return agent->runtimeState() == TerminalRuntimeState::ready; }));
    const VtScreen& screen = agent->terminalView().screen();
    const int row = screen.cursorRow();
    agent->terminate();
    ASSERT_FALSE(agent->isRunning());
    EXPECT_FALSE(agent->terminalView().handlePromptClick(row, 0));
}

}  // namespace
}  // namespace qm::terminalsessionpointertests
