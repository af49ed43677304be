#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/SharedTask.h"

namespace qm {

class CuaDaemonProcess;
class CuaDriverLifeline;
struct ComputerUseDriverServices;

// `ComputerUseDriver`'s daemon sessions: the active daemon, the parked warm ones and
// their clock, the start that makes one active, the idle sweep and the daemon tool
// calls. Owned by the driver, whose services it reads. Main thread.
class CuaDaemonSessions : public QObject {
    Q_OBJECT

public:
    using Target = ComputerControl::Target;

    // The active daemon's lifecycle; `failed` carries its text.
    struct State {
        enum class Kind { failed, stopped, starting, ready };
        Kind kind = Kind::stopped;
        QString message;

        bool operator==(const State&) const = default;
    };

    // Who a start is for and what the caller has checked. Only `accessibilityGranted`
    // and the target change what a start does.
    struct StartRequest {
        bool accessibilityGranted = true;
        bool screenRecordingGranted = false;
        bool allowAccessibilityOnlyDebug = false;
        std::optional<QString> targetAppId;
        std::optional<qint64> targetProcessIdentifier;
    };

    using StartOutcome = std::expected<void, ComputerUseDriverError>;
    using CallOutcome = std::expected<QJsonObject, ComputerUseDriverError>;

    // What the sessions tell the driver's observation half when they end or move.
    struct Hooks {
        std::function<void()> sessionStopped;
        std::function<void()> sessionParked;
        std::function<void()> daemonExited;
    };

    // Session ages and limits, on the monotonic clock.
    static constexpr std::chrono::seconds maximumSessionAge{28740};
    static constexpr std::chrono::seconds freshnessIdleLimit{1740};
    static constexpr std::chrono::seconds activeIdleLimit{600};
    static constexpr std::chrono::seconds parkedIdleLimit{240};
    static constexpr int maximumParkedSessions = 3;
    static constexpr std::chrono::milliseconds terminationGrace{2000};
    static constexpr int maximumBackgroundRefusals = 32;

    // The services must outlive the sessions.
    CuaDaemonSessions(const ComputerUseDriverServices& services, Hooks hooks, QObject* parent = nullptr);
    ~CuaDaemonSessions() override;

    State state() const { return m_state; }
    std::optional<QString> lastError() const { return m_lastError; }

    QCoro::Task<StartOutcome> start(StartRequest request, ComputerControlEffectContext context);
    QCoro::Task<CallOutcome> call(QString tool, QJsonObject arguments, bool renewedAfterExpiry,
                                  ComputerControlEffectContext context);
    // Whether a prewarm for that application would start anything: no call or start runs,
    // and no fresh session serves it.
    bool prewarmWanted(const QString& appId, qint64 processIdentifier) const;
    // Ends the start in flight, the sweep and every daemon.
    void stop();
    void resetSession(const Target& target);

    bool sessionIsFresh(const std::optional<QString>& socketPath) const;
    std::optional<Nanoseconds> retirementDate(const QString& socketPath, std::optional<Nanoseconds> parkedAt) const;
    void retireIdleSessions(Nanoseconds now);
    void armIdleSweep();
    void parkActiveSession();
    void stopActiveSession();

    std::optional<QString> sessionDirectory(const Target& target) const;
    std::optional<QString> sessionSocket(const Target& target) const;
    bool activeDaemonRunning() const;
    bool activeTargetIs(const std::optional<QString>& bundle, const std::optional<qint64>& pid) const;

    static std::optional<QString> backgroundRefusalKey(const QString& tool, const QJsonObject& arguments);
    void rememberBackgroundRefusal(const QString& key);
    const QStringList& backgroundRefusals() const { return m_backgroundRefusals; }

    int parkedSessionCount() const { return static_cast<int>(m_warmSessions.size()); }
    std::optional<QString> activeSocketPath() const { return m_socketPath; }
    std::optional<qint64> activeDaemonProcessIdentifier() const;
    int activeCallsInFlight() const { return m_activeCallsInFlight; }

Q_SIGNALS:
    void stateChanged();
    void lastErrorChanged();

private:
    struct WarmSession {
        std::shared_ptr<CuaDaemonProcess> process;
        QString directory;
        QString socket;
        QString bundle;
        qint64 pid = 0;
        Nanoseconds parkedAt{};
    };
    struct SessionTimes {
        Nanoseconds startedAt{};
        Nanoseconds lastUsed{};
    };
    enum class SessionChoice { finished, goOn };

    Clock& clock() const;
    void publishState(State state);
    void publishLastError(std::optional<QString> text);
    StartOutcome failStart(ComputerUseDriverError error);
    SessionChoice chooseSession(const StartRequest& request);
    QCoro::Task<StartOutcome> joinOrLaunch(StartRequest request, ComputerControlEffectContext context);
    QCoro::Task<StartOutcome> performStart(StartRequest request, ComputerControlEffectContext context,
                                           std::stop_token stop);
    QCoro::Task<StartOutcome> launchDaemon(StartRequest request, QString executable, QString policyFile,
                                           std::stop_token stop);
    QCoro::Task<StartOutcome> waitUntilReady(QString socket, std::shared_ptr<CuaDaemonProcess> process,
                                             std::stop_token stop);
    std::expected<QString, ComputerUseDriverError> bundledResource(const QString& name,
                                                                   const std::optional<QString>& extension) const;
    std::expected<QString, ComputerUseDriverError> makeRuntimeDirectory() const;
    QString hostIdentity() const;
    void appendDaemonLog(const QString& text);
    void daemonDidExit(const std::shared_ptr<CuaDaemonProcess>& process, int status);
    void attachDaemonHandlers(const std::shared_ptr<CuaDaemonProcess>& process);
    void dispose(const WarmSession& session);
    void retire(const std::shared_ptr<CuaDaemonProcess>& process, const QString& directory);
    QCoro::Task<CallOutcome> exchangeOnSession(QString tool, QJsonObject arguments, bool renewedAfterExpiry,
                                               ComputerControlEffectContext context, QString socket);
    QCoro::Task<CallOutcome> renewExpiredSession(QString tool, QJsonObject arguments, bool renewedAfterExpiry,
                                                 ComputerControlEffectContext context, QString socket);

    const ComputerUseDriverServices& m_services;
    Hooks m_hooks;
    State m_state;
    std::optional<QString> m_lastError;
    std::map<QString, WarmSession> m_warmSessions;
    QHash<QString, SessionTimes> m_sessionClock;
    std::unique_ptr<CuaDriverLifeline> m_lifeline;
    std::unique_ptr<ScopedTimer> m_idleSweep;
    std::optional<Nanoseconds> m_idleSweepDeadline;
    int m_activeCallsInFlight = 0;
    quint64 m_stopRevision = 0;
    std::shared_ptr<CuaDaemonProcess> m_daemon;
    std::optional<QString> m_runtimeDirectory;
    std::optional<QString> m_socketPath;
    QString m_recentDaemonLog;
    std::optional<SharedTask<StartOutcome>> m_startTask;
    std::optional<QUuid> m_startTaskID;
    std::optional<QString> m_startTaskTargetAppId;
    std::optional<qint64> m_startTaskTargetProcessIdentifier;
    std::optional<QString> m_activeTargetAppId;
    std::optional<qint64> m_activeTargetProcessIdentifier;
    QStringList m_backgroundRefusals;
};

}  // namespace qm
