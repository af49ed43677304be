#pragma once

#include <functional>

#include <QString>
#include <QUuid>

namespace qm {

// A question asked before an action that restarts or interrupts a chat card's agent, or
// lets it act without asking. `perform` captures everything it needs: it runs after the
// question has gone away.
struct AgentRestartRequest {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
    QString confirmLabel;
    bool isDestructive = true;
    std::function<void()> perform;
};

}  // namespace qm
