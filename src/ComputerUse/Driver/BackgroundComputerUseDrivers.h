#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Agents/Kinds/ComputerUseMCPServer.h"
#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "ComputerUse/Runtime/CuaDriverLifeline.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class CuaDaemonProcess;

// One private control daemon per background computer-use task: started in its own
// runtime folder, bounded by a session policy to the few applications the user named,
// handed to one coding agent as its tool server, and stopped when the agent's terminal
// session is gone, when no agent claimed it in time, or when the application quits. The
// application sends these daemons nothing but the readiness probe. Main thread.
class BackgroundComputerUseDrivers : public QObject {
    Q_OBJECT

public:
    struct Services {
        Clock* clock = nullptr;
        // This application's executable folder: the daemon and the user policy lie beside it.
        QString applicationDirectory;
        // The folder every runtime folder is made in; none refuses every start.
        QString runtimeRoot;
        // This application's identity; empty reads "com.quillmere.app.debug".
        QString hostAppId;
        // Whether the desktop trusts this application with Accessibility; none reads as no.
        std::function<bool()> accessibilityTrusted;
        // Whether a terminal session still lives; none reads every session as ended.
        std::function<bool(const QUuid& sessionID)> sessionIsAlive;
    };

    using StartOutcome = std::expected<ComputerUseMCPServer, ComputerUseDriverError>;

    static constexpr Nanoseconds reaperInterval = std::chrono::seconds(15);
    // How long a started daemon waits for its agent's terminal session to claim it.
    static constexpr Nanoseconds unboundGrace = std::chrono::seconds(60);
    static constexpr std::chrono::milliseconds terminationGrace{2000};

    explicit BackgroundComputerUseDrivers(Services services, QObject* parent = nullptr);
    ~BackgroundComputerUseDrivers() override;

    // Starts a daemon limited to these applications and waits until it answers. A start
    // stopped through `stop` ends its daemon and folder and answers `cancelled`.
    QCoro::Task<StartOutcome> start(QStringList appIds, std::stop_token stop = {});
    // Unknown paths are ignored.
    void stop(const QString& socketPath);
    void stopAll();
    // Ties the daemon to the terminal session of its agent; unknown paths are ignored.
    void bindSession(const QString& socketPath, const QUuid& sessionID);

    // The sockets of the live daemons, sorted.
    QStringList socketPaths() const;
    std::optional<QUuid> boundSession(const QString& socketPath) const;
    std::optional<qint64> processIdentifier(const QString& socketPath) const;
    bool reaperArmed() const { return m_reaper.isActive(); }

private:
    struct Driver {
        std::shared_ptr<CuaDaemonProcess> process;
        QString directory;
        ComputerUseMCPServer server;
        std::optional<QUuid> sessionID;
        Nanoseconds startedAt{};
    };
    struct Launch;

    std::expected<Launch, ComputerUseDriverError> prepare(const QStringList& appIds) const;
    QCoro::Task<StartOutcome> awaitReady(ComputerUseMCPServer server, std::shared_ptr<CuaDaemonProcess> process,
                                         std::stop_token stop);
    std::expected<QString, ComputerUseDriverError> makeRuntimeDirectory() const;
    QString hostIdentity() const;
    // Whether that socket's record still holds this very process.
    bool runs(const QString& socketPath, const std::shared_ptr<CuaDaemonProcess>& process) const;
    void armReaper();
    void reap();

    Services m_services;
    Clock& m_clock;
    std::map<QString, Driver> m_drivers;
    // This object's own watchdog: a daemon dies with the application whatever ends it.
    CuaDriverLifeline m_lifeline;
    ScopedTimer m_reaper;
};

}  // namespace qm
