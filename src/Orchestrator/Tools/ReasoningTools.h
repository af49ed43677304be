#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

// The tools that think and remember: a deep-reasoning question answered by an
// installed coding agent run read-only, and a note kept in the memory store.
// Main thread.
class ReasoningTools : public QObject {
public:
    static constexpr double deepReasoningTimeoutSeconds = 120;
    static constexpr qint64 deepReasoningMaximumBytes = 256 * 1024;
    static constexpr qsizetype deepReasoningAnswerLimit = 8000;

    // `services` is the router's and outlives these tools.
    explicit ReasoningTools(const ToolRouter::Services& services, QObject* parent = nullptr);

    // Installs deep reasoning, and remembering when the memory store exists.
    void install(ToolRouter& router);

private:
    QCoro::Task<QJsonObject> deepReasoning(QJsonObject args, EffectCancellationTokenPtr token);
    QJsonObject remember(const QJsonObject& args, const EffectCancellationTokenPtr& token);

    const ToolRouter::Services& m_services;
};

}  // namespace qm
