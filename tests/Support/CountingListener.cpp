#include "Support/CountingListener.h"

#include <unistd.h>

namespace qm::test {

CountingListener::CountingListener() : m_loop([](int fd) { ::close(fd); }) {}

}  // namespace qm::test
