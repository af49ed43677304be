#pragma once

#include <QString>

namespace qm {

// Announces one of our listeners on the local network (DNS-SD) until withdrawn.
// Failures are logged and otherwise silent: a listener works without its
// announcement, phones then use an address from the pairing code. Callable from
// any one thread at a time.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser();

    // Replaces any earlier announcement. `type` like "_name._tcp"; default domain.
    virtual void advertise(const QString& name, const QString& type, quint16 port) = 0;
    virtual void withdraw() = 0;
};

// Announces nothing: for a loopback-only listener and where discovery is off.
class NullServiceAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(const QString& name, const QString& type, quint16 port) override;
    void withdraw() override {}
};

}  // namespace qm
