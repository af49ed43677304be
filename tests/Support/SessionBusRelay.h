#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace qm::test {

// A socket of its own that passes everything between the programs that connect to it and
// this process's session bus, as the bus itself would, and that can hold what a program sends
// from a given method call on: a program stopped in the middle of its talk with a service, at
// a point the test chooses, while the test changes the world behind it. What the bus tells the
// program afterwards (an error for a service that has gone, say) it tells once let go.
class SessionBusRelay {
public:
    SessionBusRelay();
    ~SessionBusRelay();
    SessionBusRelay(const SessionBusRelay&) = delete;
    SessionBusRelay& operator=(const SessionBusRelay&) = delete;

    // Whether it listens and knows the bus; its address, for DBUS_SESSION_BUS_ADDRESS.
    bool listening() const { return m_listener >= 0 && !m_bus.isEmpty(); }
    QString address() const;

    // From now on, the first method call of `member` of `interface` that a program sends is
    // held, with everything it sends after it, until `release`.
    void holdAt(const QByteArray& interface, const QByteArray& member);
    // The bus name the held call is for, once one is held; none when `stop` comes first or
    // nothing is held within `limit`.
    std::optional<QByteArray> waitForHold(std::stop_token stop, std::chrono::milliseconds limit);
    // Lets what is held through, and holds nothing more.
    void release();

private:
    struct Pair;
    void serve(std::stop_token stop);
    void accept();
    void wake();
    // Forwards what `pair`'s program sent, whole messages at a time, up to a held call.
    void passProgramBytes(Pair& pair);

    QTemporaryDir m_folder;
    QByteArray m_bus;
    bool m_busAbstract = false;
    int m_listener = -1;
    int m_wake = -1;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QByteArray m_holdInterface;
    QByteArray m_holdMember;
    bool m_armed = false;
    bool m_releasing = false;
    std::optional<QByteArray> m_heldFor;
    std::vector<std::unique_ptr<Pair>> m_pairs;
    std::jthread m_thread;
};

}  // namespace qm::test
