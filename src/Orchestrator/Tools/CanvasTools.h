#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

struct CanvasNode;
class TerminalSession;

// The canvas tools: the canvas state and terminal list, focusing, closing, laying
// out and fitting cards, drawings, and what a terminal's agent can do. Each
// answers at once; one that changes the canvas commits under the call's token.
// Main thread.
class CanvasTools {
public:
    // `services` is the router's and outlives these tools.
    explicit CanvasTools(const ToolRouter::Services& services);

    // Installs the handlers whose stores exist.
    void install(ToolRouter& router);

private:
    QJsonObject canvasState();
    QJsonObject listTerminals();
    QJsonObject focusTerminal(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QJsonObject closeAllTerminals(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QJsonObject makeCanvasPrimary(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QJsonObject setCanvasLayout(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QJsonObject fitCanvas(const EffectCancellationTokenPtr& token);
    QJsonObject drawAnnotation(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QJsonObject clearDrawings(const EffectCancellationTokenPtr& token);
    QJsonObject closeNode(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QJsonObject terminalAgentCapabilities(const QJsonObject& args);
    TerminalSession* terminalSession(const QJsonObject& args, QLatin1String key) const;
    std::optional<CanvasNode> referencedNode(const QString& reference) const;

    const ToolRouter::Services& m_services;
};

}  // namespace qm
