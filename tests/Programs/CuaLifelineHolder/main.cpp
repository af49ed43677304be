// Holds a daemon lifeline with the given processes registered, as the application does,
// until it is killed. Prints "ready" once every registration reached the watchdog.
// Usage: CuaLifelineHolder <pid>...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ComputerUse/Runtime/CuaDriverLifeline.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: CuaLifelineHolder <pid>...\n");
        return 2;
    }
    qm::CuaDriverLifeline lifeline;
    for (int i = 1; i < argc; ++i) {
        if (!lifeline.registerProcess(static_cast<pid_t>(std::atoi(argv[i])))) {
            std::printf("failed %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
