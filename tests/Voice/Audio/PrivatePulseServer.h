#pragma once

#include <optional>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace qm::test {

// A PulseAudio server of the test's own, on a unix socket in a temporary folder,
// with null sinks instead of sound cards. Points this process's libpulse clients
// (PULSE_SERVER, PULSE_RUNTIME_PATH) at it while it lives.
class PrivatePulseServer {
public:
    // Why no server can be started here, or none when one can.
    static std::optional<QString> unavailableReason();

    PrivatePulseServer();
    ~PrivatePulseServer();

    // Starts the server with these startup-script lines after its socket module;
    // false, with the server's output in `log()`, when it did not come up.
    bool start(const QStringList& script);
    // Runs pactl against the server; its standard output, or none when it failed.
    std::optional<QString> pactl(const QStringList& arguments);
    // Plays raw mono int16 audio into `sink` from another client.
    bool playInto(const QString& sink, const QByteArray& pcm, int sampleRate);
    // Whether a sound `playInto` started is still playing (the event loop updates it).
    bool playing() const;
    QString log();

private:
    QTemporaryDir m_folder;
    QProcess m_server;
    QList<QProcess*> m_players;
    QByteArray m_savedServer;
    QByteArray m_savedRuntime;
};

// Raw 16 kHz mono int16 audio played on the "speakers" sink by a detached paplay: another
// application's stream, not a child of the test. Ended with the object.
class OtherApplicationPlayback {
public:
    explicit OtherApplicationPlayback(const QByteArray& pcm);
    ~OtherApplicationPlayback();
    OtherApplicationPlayback(const OtherApplicationPlayback&) = delete;
    OtherApplicationPlayback& operator=(const OtherApplicationPlayback&) = delete;

    // False when paplay could not be started.
    bool isStarted() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }

private:
    QTemporaryDir m_folder;
    qint64 m_pid = 0;
};

}  // namespace qm::test
