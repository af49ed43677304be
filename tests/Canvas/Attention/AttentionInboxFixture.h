#pragma once

#include <chrono>

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::test {

// A real attention inbox fed by a real agent terminal, for the code that acts on it.
class AttentionInboxFixture {
public:
    AttentionInboxFixture() {
        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.clock = &clock;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("HOME", home.path());
        sessionServices.environment = environment;
        sessionServices.homeDirectory = home.path();
        sessionServices.temporaryDirectory = home.path();
        terminals.setSessionServices(std::move(sessionServices));
        settings.setNotifyOnAgentFinished(true);
        center.observe(registry);
    }
    ~AttentionInboxFixture() { terminals.terminateAll(); }

    // A Gemini card whose agent has shown its ready prompt; null on failure.
    QUuid readyAgent() {
        QFile script(home.filePath("agent"));
        if (!script.open(QIODevice::WriteOnly)) return {};
        script.write(
            "#!/bin/sh\nprintf '\\033[?2004h\\033]0;Gemini CLI\\007Type your message\\r\\n'\n"
            "while IFS= read -r line; do :; done\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto created = terminals.createPreparedSession(AgentKind::gemini, home.filePath("agent"), std::nullopt,
                                                       std::nullopt, {}, true);
        if (!created) return {};
        TerminalSession* session = *created;
        if (!waitUntil([&] { return session->transcript().text().contains("Type your message"); })) return {};
        clock.advance(std::chrono::milliseconds(250));
        return session->hasReachedReadyPrompt() ? session->id : QUuid();
    }

    // Records a finished run of the terminal; the new event's id.
    QString finishRun(const QUuid& terminal, const QString& title = QStringLiteral("Refactor parser")) {
        TerminalTaskRegistry::TerminalTask task;
        task.id = QUuid::createUuid();
        task.terminalID = terminal;
        task.terminalTitle = title;
        task.state = TerminalTaskRegistry::TaskState::completed;
        task.finishedAt = clock.now();
        task.deliveredAt = clock.now().addSecs(-60);
        center.handle({TerminalTaskRegistry::TaskTransition::Kind::finished, task});
        return "task-" + attentionUuidString(task.id);
    }

    const AgentAttentionEvent* event(const QString& id) const {
        for (const AgentAttentionEvent& e : center.events())
            if (e.id == id) return &e;
        return nullptr;
    }

    QTemporaryDir home;
    ManualClock clock;
    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.path(), home.path()};
    TerminalTaskRegistry registry{terminals, clock};
    AgentAttentionCenter center{terminals, workspaces, settings, clock};
};

}  // namespace qm::test
