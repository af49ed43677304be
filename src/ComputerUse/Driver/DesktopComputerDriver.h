#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "Foundation/Runtime/SharedTask.h"

namespace qm {

class Clock;
class CuaDaemonProcess;
class CuaDriverLifeline;
class EffectCancellationToken;
struct CuaTransportError;

// The desktop-wide control daemon behind the voice model's raw driver tool: one daemon,
// unrestricted, started on the first call that needs it and again on the first call
// after it stopped, its recent output kept for the error that tells why it ended; and
// the call itself: the tool and its arguments checked, the request made, the answer
// turned into a result written for the model, a screenshot handed over as an image.
// Main thread; the exchanges and the result's bounding run on worker threads.
class DesktopComputerDriver : public QObject {
    Q_OBJECT

public:
    using StartOutcome = std::expected<QString, ComputerUseDriverError>;

    static constexpr std::chrono::milliseconds terminationGrace{2000};
    // Past this many UTF-8 bytes the log is cut back to its tail.
    static constexpr qsizetype recentLogBytes = 16000;
    static constexpr qsizetype recentLogKeptCharacters = 8000;

    explicit DesktopComputerDriver(ComputerUseDriverServices services, QObject* parent = nullptr);
    ~DesktopComputerDriver() override;

    // --- The call (DesktopComputerDriverCall.cpp) ---

    // One raw tool call; never fails: every outcome is a result for the model.
    QCoro::Task<QJsonObject> call(QString tool, QJsonValue rawArguments,
                                  std::shared_ptr<EffectCancellationToken> cancellationToken,
                                  VisionFrameHandler visionFrameHandler);

    // {"error", "status": "failed", "verified": true, "effect_committed": false, "failure_code"}.
    static QJsonObject failure(const QString& message, const QString& code);
    // A request whose answer never came: "failed" for read-only tools, "uncertain" (the
    // effect may have started) for the others.
    static QJsonObject transportFailureResult(const QString& tool, const QString& detail);
    // The daemon's name, in every spelling, as "local control service".
    static QString serviceWording(const QString& text);
    // Tools that need screen capture before anything else happens.
    static const QSet<QString>& screenCaptureTools();
    // Refusal codes that mean the model's ids went stale.
    static const QStringList& staleTargetRefusalCodes();

    // --- The daemon's life (DesktopComputerDriverStart.cpp) ---

    // The socket of a running daemon, started when none runs; concurrent callers share one
    // start and its one outcome, and a failed start is not remembered.
    QCoro::Task<StartOutcome> ensureRunning();
    // Ends the start in flight: its waiters get a cancellation and its daemon is stopped.
    void cancelStart();
    // Stops the daemon (terminate now, kill after the grace) and clears its state.
    void teardown();

    // Both output streams of the daemons, interleaved as they came; spans restarts.
    const QString& recentLog() const { return m_recentLog; }
    // Only the daemon's output handlers call this: past `recentLogBytes` of UTF-8 the log
    // keeps its last `recentLogKeptCharacters`, cut between code points.
    void appendLog(const QString& text);
    bool daemonIsRunning() const;
    std::optional<qint64> daemonProcessIdentifier() const;
    std::optional<QString> runtimeDirectory() const { return m_directory; }
    std::optional<QString> socketPath() const { return m_socketPath; }

    // The cursor theme file the daemon is given when it exists in the user's home.
    static QString cursorThemeFile();

private:
    Clock& clock() const;
    QString hostIdentity() const;

    QCoro::Task<StartOutcome> start(std::stop_token stop);
    QCoro::Task<StartOutcome> launch(QString executable, QString policyFile, std::stop_token stop);
    QCoro::Task<StartOutcome> waitUntilReady(std::shared_ptr<CuaDaemonProcess> process, QString socket,
                                             std::stop_token stop);
    std::expected<QString, ComputerUseDriverError> makeRuntimeDirectory() const;
    void didExit(const std::shared_ptr<CuaDaemonProcess>& process, int status);

    // The call's steps.
    std::optional<QJsonObject> refusedBeforeStart(const QString& tool, const QJsonObject& arguments,
                                                  bool screenCapture) const;
    QCoro::Task<bool> daemonHasEnded(std::shared_ptr<CuaDaemonProcess> process);
    QJsonObject refusalResult(const QString& tool, const QJsonObject& result) const;
    QCoro::Task<QJsonObject> shapedSuccess(QString tool, QJsonObject result, std::optional<QString> screenshotFile,
                                           VisionFrameHandler visionFrameHandler, std::optional<qint64> daemonPID);

    ComputerUseDriverServices m_services;
    std::unique_ptr<CuaDriverLifeline> m_lifeline;
    std::shared_ptr<CuaDaemonProcess> m_process;
    std::optional<QString> m_directory;
    std::optional<QString> m_socketPath;
    std::optional<SharedTask<StartOutcome>> m_startTask;
    QString m_recentLog;
};

}  // namespace qm
