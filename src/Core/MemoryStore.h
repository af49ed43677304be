#pragma once

#include <QDateTime>
#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class MemoryStore : public QObject {
public:
    explicit MemoryStore(const QDateTime& now, QObject* parent = nullptr) : QObject(parent) { (void)now; }
    void startSession() {}
};

}  // namespace qm
