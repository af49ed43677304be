#pragma once

#include <QObject>
#include <QString>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class RequestMetricsStore : public QObject {
public:
    explicit RequestMetricsStore(const QString& filePath, QObject* parent = nullptr) : QObject(parent), filePath_(filePath) {}
    const QString& filePath() const { return filePath_; }

private:
    QString filePath_;
};

}  // namespace qm
