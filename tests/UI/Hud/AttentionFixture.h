#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include <QFile>
#include <QUuid>

#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "UI/Hud/AttentionInboxListModel.h"
#include "UI/Hud/AttentionViewModel.h"
#include "UI/Support/QmlHarness.h"

namespace qm::test {

// The harness's real attention center fed with the transitions of real agent cards:
// the fake agent, in an agent's style, on a terminal of the harness.
class AttentionFixture : public ::testing::Test {
protected:
    explicit AttentionFixture(QmlHarness::Motion motion = QmlHarness::Motion::reduced) : ui(motion) {}

    AttentionViewModel& attention() { return *ui.attention; }
    AgentAttentionCenter& center() { return *ui.attentionCenter; }

    // An agent card whose program has shown its ready prompt; null on failure.
    QUuid readyAgent(AgentKind agent) {
        const QString path = ui.home.filePath(rawValue(agent) + QStringLiteral("-agent"));
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly)) return {};
        script.write("#!/bin/sh\nexec '" QM_TEST_PROGRAMS_DIR "/fake-agent' --style " + rawValue(agent).toUtf8() +
                     "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto created = ui.terminals->createPreparedSession(agent, path, ui.home.path(), std::nullopt, {}, true);
        if (!created) return {};
        TerminalSession* session = *created;
        const bool ready = waitUntil(
            [&] {
                ui.clock.advance(std::chrono::milliseconds(100));
                return session->hasReachedReadyPrompt();
            },
            std::chrono::seconds(20));
        return ready ? session->id : QUuid();
    }

    // Workspaces by name, the first of them active.
    QList<QUuid> workspaces(const QStringList& names) {
        QList<QuillmereWorkspace> list;
        QList<QUuid> ids;
        for (const QString& name : names) {
            ids.append(QUuid::createUuid());
            list.append({ids.last(), name, ui.home.filePath(name), {}, {}});
        }
        ui.workspaces->replaceForTesting(list, ids.isEmpty() ? std::nullopt : std::optional(ids.first()));
        return ids;
    }

    TerminalTaskRegistry::TerminalTask task(const QUuid& terminal, const QString& title,
                                            TerminalTaskRegistry::TaskState state, const QString& reason = {}) {
        TerminalTaskRegistry::TerminalTask t;
        t.id = QUuid::createUuid();
        t.terminalID = terminal;
        t.terminalTitle = title;
        t.state = state;
        t.finishedAt = ui.clock.now();
        t.deliveredAt = ui.clock.now().addSecs(-60);
        t.transitionReason = reason;
        return t;
    }
    void finish(const QUuid& terminal, const QString& title,
                TerminalTaskRegistry::TaskState state = TerminalTaskRegistry::TaskState::completed) {
        center().handle({TerminalTaskRegistry::TaskTransition::Kind::finished, task(terminal, title, state)});
    }
    void fail(const QUuid& terminal, const QString& title) {
        finish(terminal, title, TerminalTaskRegistry::TaskState::failed);
    }
    void ask(const QUuid& terminal, const QString& title, const QString& question) {
        center().handle({TerminalTaskRegistry::TaskTransition::Kind::needsUser,
                         task(terminal, title, TerminalTaskRegistry::TaskState::waitingForUser, question)});
    }

    // The inbox's rows as "<rowKey>|<title>|<unread>" for headers and "<title>" for events.
    QStringList inboxRows() {
        QStringList rows;
        AttentionInboxListModel& inbox = *attention().inbox();
        for (int i = 0; i < inbox.rowCount(); ++i) {
            const QModelIndex at = inbox.index(i);
            const QString title = inbox.data(at, AttentionInboxListModel::titleRole).toString();
            if (inbox.data(at, AttentionInboxListModel::rowKindRole).toString() == u"header")
                rows.append(QStringLiteral("# %1 (%2)")
                                .arg(title)
                                .arg(inbox.data(at, AttentionInboxListModel::unreadCountRole).toInt()));
            else
                rows.append(title);
        }
        return rows;
    }

    QmlHarness ui;
};

}  // namespace qm::test
