#pragma once

#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class VoiceActionTraceStore : public QObject {
public:
    using QObject::QObject;
    int recentLimit = 256;
};

}  // namespace qm
