#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm {

class ErrorCenter;

// The one orchestrator: the tool surface the voice model sees, the router that runs
// each internal tool's handler, and the state the safety gate keeps between calls.
// Created once by the container; main thread only.
class Orchestrator : public QObject {
    Q_OBJECT

public:
    using Services = ToolRouter::Services;
    using ResolvedToolCall = ToolSurface::ResolvedToolCall;
    using ToolRiskProfile = ToolSurface::ToolRiskProfile;

    static constexpr std::chrono::seconds notifyAutoDismiss{6};

    explicit Orchestrator(Services services, QObject* parent = nullptr);
    ~Orchestrator() override;

    // --- The tool surface (pure) -------------------------------------------------------
    static const QJsonArray& liveFunctionDeclarations() { return ToolSurface::liveFunctionDeclarations(); }
    static std::optional<ResolvedToolCall> resolveLiveToolCall(const QString& name, const QJsonObject& args) {
        return ToolSurface::resolveLiveToolCall(name, args);
    }
    static ToolRiskProfile riskProfile(const QString& name, const QJsonObject& args) {
        return ToolSurface::riskProfile(name, args);
    }
    static QString activityLabel(const QString& name, const QJsonObject& args) {
        return ToolSurface::activityLabel(name, args);
    }

    // --- Running a call ----------------------------------------------------------------
    QCoro::Task<QJsonObject> route(QString name, QJsonObject args, ToolExecutionContext context,
                                   EffectCancellationTokenPtr cancellationToken) {
        return m_router->route(std::move(name), std::move(args), std::move(context), std::move(cancellationToken));
    }
    ToolRouter& router() const { return *m_router; }

    // The toolkit's notice to the user: an info toast for 6 s while the error centre
    // exists.
    std::function<void(const QString& title, const QString& message)> notify;

    // Forgets the one-use authorisations held in memory. The Return embargo is kept: it
    // ages out by itself.
    void clearEphemeralAuthorizationState();

private:
    std::unique_ptr<ToolRouter> m_router;
};

}  // namespace qm
