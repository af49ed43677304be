#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Session/VoiceToolDispatcher.h"

namespace qm {

// Runs the voice model's calls one after another through the safety gate, each with
// the authority its turn carries. The gate itself is injected, so Voice knows none of
// its stages. Main thread.
// Keys beginning with "_", at any depth, are the application's own markers: the model
// can neither set them nor see them.
class GateVoiceToolDispatcher final : public VoiceToolDispatcher {
public:
    using Execute = std::function<QCoro::Task<QJsonObject>(QString name, QJsonObject args, ToolExecutionContext context,
                                                           std::function<bool()> shouldCancel)>;
    // True when a call's result may carry text from outside (a page, a file, a reply)
    // that must not speak for the user in the calls after it.
    using ResultTaints = std::function<bool(const QString& name, const QJsonObject& args, const QJsonObject& result)>;

    GateVoiceToolDispatcher(Execute execute, ResultTaints resultTaints);

    QCoro::Task<QList<QJsonObject>> dispatch(QList<GeminiLiveEvent::FunctionCallPayload> calls, Context context,
                                             std::stop_token stop) override;

    // The context of one call of the batch; `tainted` when an earlier result of the
    // batch may carry outside text.
    static ToolExecutionContext contextFor(const Context& batch, const std::optional<QString>& callID, bool tainted);

private:
    Execute m_execute;
    ResultTaints m_resultTaints;
};

}  // namespace qm
