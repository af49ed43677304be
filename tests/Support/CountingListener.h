#pragma once

#include "Support/LoopbackAcceptLoop.h"

namespace qm::test {

// A listener on 127.0.0.1 for addresses that must never be reached: it counts the
// connections it accepts and closes each at once. Runs on a thread of its own.
class CountingListener {
public:
    CountingListener();

    bool isListening() const { return m_loop.isListening(); }
    quint16 port() const { return m_loop.port(); }
    int connectionCount() const { return m_loop.acceptedCount(); }

private:
    LoopbackAcceptLoop m_loop;
};

}  // namespace qm::test
