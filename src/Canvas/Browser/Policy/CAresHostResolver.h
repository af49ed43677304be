#pragma once

#include <QStringList>

#include "Canvas/Browser/Policy/HostResolver.h"

namespace qm {

// The system's DNS through c-ares: both address families of one host, on a channel of its
// own per lookup, within four seconds. Safe to call from several threads at once.
class CAresHostResolver final : public HostResolver {
public:
    // Servers as "address:port" (tests point it at a responder on loopback); empty asks the
    // servers the system is configured with.
    explicit CAresHostResolver(QStringList servers = {});

    HostResolution resolve(const QString& host) override;

private:
    QStringList m_servers;
};

}  // namespace qm
