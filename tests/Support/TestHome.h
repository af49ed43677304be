#pragma once

namespace qm::test {

// Gives this run and every program it starts a home of its own, removed at exit, when the
// user running the suite has none to write (a system user whose home is /nonexistent): the
// suites' terminals start in the home, the folder pickers open it, and the desktop apps they
// drive keep their settings there. A user with a home keeps it. Call first in main, before
// any thread starts.
void useAHomeWhereThereIsNone();

}  // namespace qm::test
