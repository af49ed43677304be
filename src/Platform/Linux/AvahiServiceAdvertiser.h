#pragma once

#include <memory>

#include "Platform/ServiceAdvertiser.h"

namespace qm {

// DNS-SD through the system's avahi-daemon (libavahi-client on its own poll thread;
// Qt 6 has no Avahi glue here). With no daemon it waits for one to appear; a name
// taken by another host gets Avahi's alternative ("name #2").
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    // `loopbackOnly`: announced on the loopback interface alone, for harness runs.
    enum class Interfaces { all, loopbackOnly };

    explicit AvahiServiceAdvertiser(Interfaces interfaces = Interfaces::all);
    ~AvahiServiceAdvertiser() override;

    void advertise(const QString& name, const QString& type, quint16 port, AnnouncementReport report) override;
    void withdraw() override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

}  // namespace qm
