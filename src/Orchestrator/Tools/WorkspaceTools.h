#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

struct QuillmereWorkspace;

// The workspace tools: listing, creating (with the folder picker when no folder
// is named), switching, renaming, deleting and showing workspaces. A change
// commits under the call's token. Main thread.
class WorkspaceTools : public QObject {
public:
    // `services` is the router's and outlives these tools.
    explicit WorkspaceTools(const ToolRouter::Services& services, QObject* parent = nullptr);

    // Installs the handlers when the canvas and the workspace store exist.
    void install(ToolRouter& router);

private:
    QJsonObject listWorkspaces();
    QCoro::Task<QJsonObject> createWorkspace(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> switchWorkspace(QJsonObject args, ToolExecutionContext context,
                                             EffectCancellationTokenPtr token);
    QJsonObject renameWorkspace(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QCoro::Task<QJsonObject> deleteWorkspace(QJsonObject args, EffectCancellationTokenPtr token);
    QJsonObject showWorkspaces(const EffectCancellationTokenPtr& token);
    std::optional<QuillmereWorkspace> referencedWorkspace(const QString& reference) const;
    QCoro::Task<QJsonObject> showWorkspace(QuillmereWorkspace target, EffectCancellationTokenPtr token,
                                           QJsonObject extra);

    const ToolRouter::Services& m_services;
};

}  // namespace qm
