#pragma once

#include <QString>
#include <QUuid>

namespace qm {

enum class AgentAttentionKind { finished, failed, needsYou };

// One attention event; its id is also the id of its system notification.
struct AgentAttentionEvent {
    QString id;
    AgentAttentionKind kind = AgentAttentionKind::finished;
    QUuid terminalID;
    QString title;
    QString body;
};

}  // namespace qm
