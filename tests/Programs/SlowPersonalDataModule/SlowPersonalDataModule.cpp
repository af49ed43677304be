// A stand-in for the data server's module that takes long to load, as that module and the
// libraries it brings can on a busy machine: while the loader opens it, it waits until the
// FIFO named by QM_SLOW_MODULE_GATE is opened for writing. Its entry makes no store.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

[[gnu::constructor]] void waitForTheGate() {
    const char* gate = std::getenv("QM_SLOW_MODULE_GATE");
    if (!gate) return;
    const int descriptor = open(gate, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    char byte = 0;
    [[maybe_unused]] const ssize_t read = ::read(descriptor, &byte, 1);
    close(descriptor);
}

}  // namespace

extern "C" [[gnu::visibility("default")]] void* qm_personal_data_store() { return nullptr; }
