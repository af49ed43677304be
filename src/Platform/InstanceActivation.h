#pragma once

#include <chrono>

#include <QObject>
#include <QString>

class QLocalServer;

namespace qm {

// Stands in for activating the running copy of the application: the instance that
// holds the single-instance lock listens on a Unix socket inside the private support
// folder; a second start connects, asks it to come forward and exits.
class InstanceActivationServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceActivationServer(QObject* parent = nullptr);
    ~InstanceActivationServer() override;

    // Call only while holding the single-instance lock: a socket left behind by a
    // killed instance is removed first.
    bool listen(const QString& socketPath);
    QString socketPath() const;

Q_SIGNALS:
    // A second start asked this instance to come forward; it has been answered.
    void activationRequested();

private:
    void acceptPending();
    QLocalServer* m_server;
};

namespace InstanceActivation {

inline constexpr char kSocketName[] = "instance.sock";
inline constexpr char kRequest[] = "activate\n";
inline constexpr char kReply[] = "ok\n";

// Asks the running instance to come forward. True when it answered in time.
// Plain POSIX: runs before any application object exists.
bool requestForeground(const QString& socketPath, std::chrono::milliseconds timeout);

}  // namespace InstanceActivation

}  // namespace qm
