#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class UsageStore : public QObject {
public:
    explicit UsageStore(const QDateTime& now, QObject* parent = nullptr) : QObject(parent) { (void)now; }
    void recordToolOutcome(const QJsonObject& result) { (void)result; }
};

}  // namespace qm
