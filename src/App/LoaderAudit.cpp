// The dynamic loader's audit module that the program names for itself (DT_AUDIT): the
// loader runs it before it maps and relocates the program's libraries, which takes tens of
// milliseconds, so a SIGTERM that comes meanwhile waits, pending, for main's handler
// instead of ending the process before any of its code ran. The rest of the hold is in
// main.cpp. It is built apart from the program, without the sanitizers and the C++
// runtime: the loader opens it on its own, with a C library of its own.
#include <csignal>

#include <link.h>

extern "C" [[gnu::visibility("default")]] unsigned int la_version(unsigned int version) {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    // Any version the loader speaks keeps the module; none of its other hooks are defined.
    return version < LAV_CURRENT ? version : LAV_CURRENT;
}
