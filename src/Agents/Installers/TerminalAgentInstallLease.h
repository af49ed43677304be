#pragma once

#include <atomic>
#include <optional>

namespace qm {

// Lets at most one agent install or update run at a time in the whole process. A
// second caller is refused at once, never queued. Any thread.
class TerminalAgentInstallLease final {
public:
    // Held while it lives; moving hands the lease on.
    class Held {
    public:
        Held(Held&& other) noexcept : m_lease(other.m_lease) { other.m_lease = nullptr; }
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        ~Held() {
            if (m_lease) m_lease->m_providerIsActive.store(false);
        }

    private:
        friend class TerminalAgentInstallLease;
        explicit Held(TerminalAgentInstallLease* lease) : m_lease(lease) {}
        TerminalAgentInstallLease* m_lease;
    };

    static TerminalAgentInstallLease& shared();

    // The test and the taking are one step: two callers can never both hold it.
    std::optional<Held> tryTake();
    bool isHeld() const { return m_providerIsActive.load(); }

private:
    std::atomic<bool> m_providerIsActive{false};
};

}  // namespace qm
