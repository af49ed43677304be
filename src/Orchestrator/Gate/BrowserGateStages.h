#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>

namespace qm {

class Orchestrator;
struct GateCall;

// The gate's binding of a browser card's targets: a numbered link and its verified
// destination, one element of a page, and the page itself. Each answers the exit result
// that ends the call, or none to go on. Main thread only.
struct BrowserGateStages {
    static QCoro::Task<std::optional<QJsonObject>> bindLink(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> bindPageTargets(QPointer<Orchestrator> gate, GateCall& call);
};

}  // namespace qm
