#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteSnapshot.h"

namespace qm {

class AgentChatSession;
class TerminalSession;
struct AgentChatQuestionRequest;
struct AgentChatTranscript;
struct AgentPermissionRequest;

// The whole computer at a glance for the phone's home screen: workspaces, every card with
// its state, everything waiting on the user, and the agents' load and limits. Reads live
// state and changes nothing. Main thread.
// A card's or workspace's identifier as the phone sees it: upper case, no braces.
QString remoteIdText(const QUuid& id);

class RemoteSnapshotBuilder {
public:
    struct Sources {
        const RemoteBridgeServices& services;
        // This computer's identifier and name, as the server holds them.
        QString macId;
        QString macName;
        // The conversation's title kept by the history mirror.
        std::function<std::optional<QString>(const TerminalSession&, const std::optional<QString>&)> title;
    };

    explicit RemoteSnapshotBuilder(Sources sources);

    RemoteSnapshot makeSnapshot() const;

    // The features every snapshot advertises, in order.
    static QStringList features();
    static RemoteApproval permissionApproval(const AgentPermissionRequest& request, const TerminalSession& session,
                                             const AgentChatTranscript& transcript);
    static RemoteApproval questionApproval(const AgentChatQuestionRequest& question, const QString& sessionId);

private:
    struct Usage {
        double left = 0;
        std::optional<double> resets;
    };
    // What one pass collects beside the rows.
    struct Pass {
        QSet<QUuid> busy;
        std::optional<QUuid> activeWorkspace;
        QList<RemoteApproval> approvals;
        // By agent kind; the last chat card visited of a kind wins.
        std::array<std::optional<Usage>, 7> usage;
    };

    RemoteSession sessionRow(const QUuid& id, const TerminalSession& session, Pass& pass) const;
    void fillTerminalCard(RemoteSession& row, const QUuid& id, const TerminalSession& session, const Pass& pass) const;
    static void fillChatCard(RemoteSession& row, const TerminalSession& session, const AgentChatTranscript& transcript,
                             Pass& pass);
    static QList<RemoteAgent> agentRows(const QList<RemoteSession>& sessions,
                                        const std::array<std::optional<Usage>, 7>& usage);

    Sources m_sources;
};

}  // namespace qm
