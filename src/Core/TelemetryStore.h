#pragma once

#include <functional>

#include <QJsonObject>
#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class TelemetryStore : public QObject {
public:
    using QObject::QObject;
    std::function<void(const QJsonObject& result)> onRecord;
    void start() {}
};

}  // namespace qm
