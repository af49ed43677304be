// An audit module for the loader (LD_AUDIT) that sends its own process SIGTERM as the loader
// opens Qt's core library: a signal that comes while the program's libraries are still
// being loaded, long before any code of the program runs. It says so on its error output.
#include <csignal>
#include <cstring>

#include <link.h>
#include <unistd.h>

namespace {
bool sent = false;
}

extern "C" [[gnu::visibility("default")]] unsigned int la_version(unsigned int version) {
    return version < LAV_CURRENT ? version : LAV_CURRENT;
}

extern "C" [[gnu::visibility("default")]] unsigned int la_objopen(struct link_map* map, Lmid_t, uintptr_t*) {
    if (!sent && map->l_name && std::strstr(map->l_name, "libQt6Core.so")) {
        sent = true;
        constexpr char said[] = "loader-signal: SIGTERM sent while the loader opens Qt\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, said, sizeof said - 1);
        kill(getpid(), SIGTERM);
    }
    return 0;
}
