#pragma once

#include <functional>

#include <QString>

namespace qm {

// Announces one of our listeners on the local network (DNS-SD) until withdrawn.
// Failures are logged and otherwise silent: a listener works without its
// announcement, phones then use an address from the pairing code. Callable from
// any one thread at a time.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser();

    // Told whether the announcement is out (true) or cannot be made now (false: no
    // avahi-daemon, or it refused), on the announcer's own thread, each time that
    // changes; an announcer that announces nothing never calls it.
    using AnnouncementReport = std::function<void(bool announced)>;

    // Replaces any earlier announcement. `type` like "_name._tcp"; default domain.
    virtual void advertise(const QString& name, const QString& type, quint16 port, AnnouncementReport report) = 0;
    virtual void withdraw() = 0;
};

// Announces nothing: for a loopback-only listener and where discovery is off.
class NullServiceAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(const QString& name, const QString& type, quint16 port, AnnouncementReport report) override;
    void withdraw() override {}
};

}  // namespace qm
