#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class CognitionService;

// Settles exactly which of the user's words a text- or media-carrying call delivers, before
// anything is written: a trusted plan, the text model's review or a local derivation between
// the spoken wrappers decides. Held by the gate; main thread.
class PayloadBoundaryReconciler {
public:
    // What it reads of the gate's world, each asked when a call needs it.
    struct Queries {
        // The text model that reviews a payload; none asks nothing.
        CognitionService* cognition = nullptr;
        // The provider key as last read; none or empty asks the text model nothing.
        std::function<std::optional<QString>()> cachedAPIKey;
        // Whether the text model may cut a payload out of the user's words; none reads as on.
        std::function<bool()> payloadExtractionEnabled;
        // The title of the terminal card with that id, a target word the payload must not
        // carry; none for no such card.
        std::function<std::optional<QString>(const QUuid&)> terminalTitle;
    };

    explicit PayloadBoundaryReconciler(Queries queries);

    // None lets the call go on (the arguments may be rewritten and marked with how the
    // payload was settled); a failed result says why nothing was delivered. Asks the text
    // model at most twice. The caller holds `args` until it returns.
    QCoro::Task<std::optional<QJsonObject>> reconcile(ToolName tool, QJsonObject& args, GateBindings& bound,
                                                      ToolExecutionContext context, std::function<bool()> shouldCancel);

private:
    Queries m_queries;
};

}  // namespace qm
