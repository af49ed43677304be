#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "Support/FakeLiveServer.h"

namespace qm::test {

class PrivatePulseServer;
struct TlsIdentity;

// A sound server whose default microphone hears the sink "room" and whose default
// speakers "speakers" go nowhere but their monitor.
bool startRoomAndSpeakers(PrivatePulseServer& pulse);
// A tune of quarter-second notes over a steady hiss, mono int16 at 16 kHz.
QByteArray tuneWithHiss(double seconds);
// A way back from the speakers into the room, `level` down ("-10dB"): the microphone hears
// what plays. Its module's number, or none when the server refused it. One at a time: the
// listing of streams does not say which module owns which.
std::optional<QString> roomHearsSpeakers(PrivatePulseServer& pulse, int latencyMilliseconds, const QString& level);

// The microphone audio the application streamed on one connection, in order; reads only
// the frames that came since the last update.
struct StreamedMicrophone {
    qsizetype framesRead = 0;
    QByteArray pcm;
    // Where each frame's audio begins in `pcm`.
    QList<qsizetype> frameOffsets;

    const QByteArray& update(const FakeLiveServer::Connection& connection);
    QByteArray since(qsizetype frame) const {
        return frame < frameOffsets.size() ? pcm.mid(frameOffsets[frame]) : QByteArray();
    }
};

// What the speakers played, recorded from their monitor (or another source) as mono int16 at
// `sampleRate` by a client of this process's sound server, from `start` until the recording goes.
class SpeakerRecording {
public:
    explicit SpeakerRecording(int sampleRate, QString source = QStringLiteral("speakers.monitor"))
        : m_sampleRate(sampleRate), m_source(std::move(source)) {}
    ~SpeakerRecording();
    SpeakerRecording(const SpeakerRecording&) = delete;
    SpeakerRecording& operator=(const SpeakerRecording&) = delete;

    bool start();
    // Whole samples only.
    QByteArray pcm() const { return m_pcm.left(m_pcm.size() & ~qsizetype(1)); }
    qsizetype size() const { return m_pcm.size() & ~qsizetype(1); }

private:
    int m_sampleRate;
    QString m_source;
    QProcess m_process;
    QByteArray m_pcm;
};

// The settings of a user past onboarding, in the application's configuration under `home`.
void writeOnboardedSettings(const QString& home, bool wakeActivation);

// The real application binary, started with its data, config and runtime folders
// in a temporary home, on the offscreen platform.
class AppProcess {
public:
    explicit AppProcess(const QString& home);
    ~AppProcess();

    // Before `start`: one more variable for the child, or one replaced.
    void setEnvironmentVariable(const QString& name, const QString& value);
    // Before `start`: the Live service is `server`, trusted through its certificate
    // written into the home folder. Takes effect with the harness flag only.
    void useFakeLiveServer(const FakeLiveServer& server, const TlsIdentity& identity);
    // Before `start`: another copy of the application to run, such as a packaged bundle's.
    void setProgram(const QString& program) { m_program = program; }
    // Before `start`: what the child does between fork and exec (async-signal-safe calls only).
    void setChildSetup(std::function<void()> setup) { m_process.setChildProcessModifier(std::move(setup)); }
    void start(const QStringList& arguments = {});
    bool waitForLog(const QString& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool waitForExit(std::chrono::milliseconds limit);
    void signal(int signalNumber);
    qint64 pid() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int count(const QString& text);
    QString log();
    QString logFilePath() const;
    // What the application printed to the terminal it was started from, alone.
    QString terminal();
    // What the application left in its own temporary folder (the home's "tmp", its TMPDIR),
    // joined by spaces.
    QString temporaryFilesLeft() const;

private:
    QString m_home;
    QString m_program = QStringLiteral(QM_APP_BINARY);
    QProcess m_process;
    QString m_log;
    // Where this run's lines start in the log file, which every run in the home appends to.
    qint64 m_logStart = 0;
};

}  // namespace qm::test
