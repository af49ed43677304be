#include "App/QuillmereMain.h"

#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
// Qt WebEngine's Chromium frees some of its own objects through a base of another size, and
// keeps some allocations to the end: faults inside the system's library, not ours, so a
// sanitized run of the application does not stop on them.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    // The data server's registry client keeps a word of each source it was told of, once; the C
    // resolver keeps a lookup thread's name-server table (the model hub's) while it lives.
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libnss3.so\n"
           "leak:e_dbus_object_manager_client_new_for_bus_sync\nleak:res_context_send\n";
}
#endif

namespace {

// Runs once the libraries are loaded, before any of their constructors: a SIGTERM that
// comes while they run (a third of a second in a sanitized build) waits, pending, for the
// handler main installs first, instead of ending the process on the spot.
void holdTerminationUntilMain(int, char**, char**) {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
}

}  // namespace

// Only the program's own file can hold it: a library's pre-initialisers are never run.
[[gnu::used, gnu::section(".preinit_array")]] void (*const qmHoldTermination)(int, char**,
                                                                              char**) = holdTerminationUntilMain;

int main(int argc, char** argv) { return qm::QuillmereMain::main(argc, argv); }
