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
    // A second start with the voice command (the desktop's own shortcut runs it) asked this
    // instance to toggle voice; it has been answered.
    void voiceToggleRequested();

private:
    void acceptPending();
    QLocalServer* m_server;
};

namespace InstanceActivation {

inline constexpr char kSocketName[] = "instance.sock";
inline constexpr char kRequest[] = "activate\n";
inline constexpr char kToggleVoiceRequest[] = "toggle-voice\n";
inline constexpr char kReply[] = "ok\n";
// The command-line word of a start that toggles voice in the running instance.
inline constexpr char kToggleVoiceArgument[] = "--toggle-voice";

// Asks the running instance to come forward. True when it answered in time.
// Plain POSIX: runs before any application object exists.
bool requestForeground(const QString& socketPath, std::chrono::milliseconds timeout);
// Asks the running instance to toggle voice, as its voice shortcut does. True when it
// answered in time.
bool requestVoiceToggle(const QString& socketPath, std::chrono::milliseconds timeout);

}  // namespace InstanceActivation

}  // namespace qm
