#pragma once

#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class AgentChatManager : public QObject {
public:
    using QObject::QObject;
    int runningCount() const { return 0; }
    void closeAll() {}
};

}  // namespace qm
