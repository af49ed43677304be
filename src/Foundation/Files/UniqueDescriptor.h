#pragma once

#include <unistd.h>

#include <utility>

namespace qm {

// An open file descriptor, closed when its owner goes; -1 holds none.
class UniqueDescriptor {
public:
    explicit UniqueDescriptor(int fd = -1) : m_fd(fd) {}
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~UniqueDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace qm
