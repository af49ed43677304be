#pragma once

#include <QObject>
#include <QUuid>

#include "Terminal/AgentKind.h"

namespace qm {

// Stand-in until terminal cards are built: the identity the container reads.
class TerminalSession : public QObject {
public:
    using QObject::QObject;
    QUuid id = QUuid::createUuid();
    AgentKind agent = AgentKind::shell;
};

}  // namespace qm
