#pragma once

#include <cstdlib>

namespace qm::test {

// Set for a test run again inside a session the suite made for it (its own bus with a
// keyring or a data server): that session is the test's own and stays.
inline constexpr char kOwnSessionVariable[] = "QM_TEST_OWN_SESSION";

// A contributor runs the suite inside their own desktop session, whose display, buses,
// sound server and runtime folder belong to them, not to the tests: a test that found
// them would read or change the contributor's desktop. Each test starts what it needs,
// as on a machine with no session at all.
inline void leaveTheUsersSession() {
    if (std::getenv(kOwnSessionVariable)) return;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                             "XDG_RUNTIME_DIR", "PULSE_SERVER", "PIPEWIRE_REMOTE"})
        ::unsetenv(name);
}

}  // namespace qm::test
