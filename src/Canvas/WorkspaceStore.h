#pragma once

#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class WorkspaceStore : public QObject {
public:
    using QObject::QObject;
};

}  // namespace qm
