#pragma once

#include <cstdint>

#include <QMutex>
#include <QMutexLocker>

namespace qm {

// Counts the stops and restarts of a session's child. The exit report may come
// from another thread than the one that stops the child, so the value is only
// read and advanced under the lock.
class TerminalLaunchGeneration {
public:
    std::uint64_t value() const {
        QMutexLocker locker(&m_lock);
        return m_value;
    }
    std::uint64_t increment() {
        QMutexLocker locker(&m_lock);
        return ++m_value;
    }

private:
    mutable QMutex m_lock;
    std::uint64_t m_value = 0;
};

}  // namespace qm
