#pragma once

#include <QtGlobal>

namespace qm::test {

// The only proxy the test pages reach, on loopback: a CONNECT to a host whose name
// begins with "stall." is held open without an answer; every other request is refused
// with 502, as a proxy refuses a destination. Runs for the rest of the process.
class StubProxy {
public:
    // The port it listens on; 0 when it could not listen.
    static quint16 start();
};

}  // namespace qm::test
