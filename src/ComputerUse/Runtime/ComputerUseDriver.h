#pragma once

#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class ComputerUseDriver : public QObject {
public:
    using QObject::QObject;
    void stop() {}
};

}  // namespace qm
