#pragma once

#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class UpdateCenter : public QObject {
public:
    using QObject::QObject;
    void startPolling() {}
};

}  // namespace qm
