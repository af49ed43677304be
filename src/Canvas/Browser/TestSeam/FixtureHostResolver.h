#pragma once

#ifdef QM_BROWSER_TEST_SEAM

#include <chrono>
#include <mutex>

#include <QHash>
#include <QSet>
#include <QStringList>

#include "Canvas/Browser/Policy/HostResolver.h"

namespace qm {

// Answers lookups from a table instead of DNS, so test runs can give fixture names the
// public or private addresses a test needs. Fill it before installing it; lookups may then
// run on any thread.
class FixtureHostResolver final : public HostResolver {
public:
    explicit FixtureHostResolver(std::chrono::milliseconds silentWait = std::chrono::seconds(4));

    // Adds answers for `host` (matched without regard to case); false, and nothing added,
    // when an address is not a numeric IPv4 or IPv6 address.
    bool add(const QString& host, const QStringList& addresses);
    // `host` never answers: its lookup waits out the deadline and times out.
    void setSilent(const QString& host);

    // The table's answers in the order added; an unknown name has none.
    HostResolution resolve(const QString& host) override;

    // The 4 or 16 network-order bytes of a numeric address; empty when it is none.
    static QByteArray addressBytes(const QString& address);

private:
    const std::chrono::milliseconds m_silentWait;
    std::mutex m_mutex;
    QHash<QString, QList<QByteArray>> m_answers;
    QSet<QString> m_silent;
};

}  // namespace qm

#endif
