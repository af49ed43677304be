#pragma once

#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class PermissionsManager : public QObject {
public:
    using QObject::QObject;
    void refresh() {}
};

}  // namespace qm
