#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include "ComputerUse/Driver/DesktopComputerDriver.h"
#include "ComputerUse/Runtime/ComputerUseDriverLaunchPolicy.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonReadiness.h"
#include "ComputerUse/Runtime/CuaDaemonResources.h"
#include "ComputerUse/Runtime/CuaDriverLifeline.h"
#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/AccessibilityClient.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcDesktopDriver, "computer-control")

using DesktopStartError = ComputerUseDriverError;
using DesktopStartErrorKind = ComputerUseDriverError::Kind;

// A Unix socket path holds at most 103 bytes and its terminator.
constexpr qsizetype kDesktopSocketPathLimit = 104;
const QString kCursorTheme = QStringLiteral("com.quillmere.cursor.aurora");

std::unexpected<DesktopStartError> desktopFailure(DesktopStartErrorKind kind, QString detail = {}) {
    return std::unexpected(DesktopStartError::make(kind, std::move(detail)));
}

void removeDesktopFolder(const QString& path) { (void)CuaDriverProcesses::removeRuntimeFolder(path); }

// "serve" embedded on the private socket, unrestricted and without approval prompts: this
// daemon answers the voice model's raw tool across the whole desktop.
QStringList desktopServeArguments(const QString& socket, const QString& pidFile, const QString& host,
                                  bool cursorTheme) {
    QStringList arguments{"serve",
                          "--embedded",
                          "--socket",
                          socket,
                          "--pid-file",
                          pidFile,
                          "--host-bundle-id",
                          host,
                          "--no-permissions-gate",
                          "--glide-ms",
                          "50",
                          "--dwell-ms",
                          "0"};
    if (cursorTheme) arguments << "--cursor-theme" << kCursorTheme;
    arguments << "--permission-mode"
              << "unrestricted"
              << "--dangerously-bypass-approvals";
    return arguments;
}

}  // namespace

DesktopComputerDriver::DesktopComputerDriver(ComputerUseDriverServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_lifeline(std::make_unique<CuaDriverLifeline>()) {}

DesktopComputerDriver::~DesktopComputerDriver() {
    cancelStart();
    teardown();
}

Clock& DesktopComputerDriver::clock() const { return m_services.clock ? *m_services.clock : Clock::system(); }

QString DesktopComputerDriver::hostIdentity() const { return CuaDriverProcesses::hostIdentity(m_services.ownAppId); }

QString DesktopComputerDriver::cursorThemeFile() {
    return QDir::homePath() +
           QStringLiteral(
               "/Library/Application Support/Cua Driver/cursor-themes/com.quillmere.cursor.aurora.cua-theme");
}

bool DesktopComputerDriver::daemonIsRunning() const { return m_process && m_process->isRunning(); }

std::optional<qint64> DesktopComputerDriver::daemonProcessIdentifier() const {
    if (!m_process) return std::nullopt;
    return m_process->pid();
}

QCoro::Task<DesktopComputerDriver::StartOutcome> DesktopComputerDriver::ensureRunning() {
    // A start in flight is joined first: its daemon runs, and its socket is stored, before
    // the daemon is ready.
    if (!m_startTask && m_socketPath && daemonIsRunning()) {
        // A copy: QCoro moves from a non-const lvalue handed to co_return.
        const QString socket = *m_socketPath;
        co_return socket;
    }
    QPointer<DesktopComputerDriver> self(this);
    if (!m_startTask) {
        SharedTask<StartOutcome> task([self](std::stop_token stop) -> QCoro::Task<StartOutcome> {
            if (!self) co_return desktopFailure(DesktopStartErrorKind::cancelled);
            auto starting = self->start(stop);
            co_return co_await starting;
        });
        // A start that failed before its first wait is done already; nothing is shared.
        if (task.isDone()) co_return task.value().value_or(desktopFailure(DesktopStartErrorKind::cancelled));
        m_startTask = task;
    }
    // Every caller holds the one start; the first to see it done lets it go, so the next
    // call after a failure starts afresh.
    const SharedTask<StartOutcome> running = *m_startTask;
    auto waiting = running.wait();
    const std::optional<StartOutcome> outcome = co_await waiting;
    if (self && m_startTask && m_startTask->isDone()) m_startTask.reset();
    if (!outcome) co_return desktopFailure(DesktopStartErrorKind::cancelled);
    co_return *outcome;
}

void DesktopComputerDriver::cancelStart() {
    // Its waiters hold the task and get its cancellation; the next call starts afresh.
    if (m_startTask) std::exchange(m_startTask, std::nullopt)->cancel();
}

QCoro::Task<DesktopComputerDriver::StartOutcome> DesktopComputerDriver::start(std::stop_token stop) {
    teardown();
    const auto accessibility = m_services.desktop.accessibility;
    if (!accessibility || !accessibility->isTrusted())
        co_return desktopFailure(DesktopStartErrorKind::permissionMissing, QStringLiteral("Accessibility"));
    const auto executable =
        CuaDaemonResources::resource(m_services.applicationDirectory, QStringLiteral("cua-driver"), std::nullopt);
    if (!executable) co_return desktopFailure(DesktopStartErrorKind::resourceMissing, QStringLiteral("cua-driver"));
    const auto policyFile = CuaDaemonResources::resource(
        m_services.applicationDirectory, QStringLiteral("ComputerDriverDesktopPolicy"), QStringLiteral("yaml"));
    if (!policyFile)
        co_return desktopFailure(DesktopStartErrorKind::resourceMissing,
                                 QStringLiteral("ComputerDriverDesktopPolicy.yaml"));
    const QFileInfo binary(*executable);
    if (!binary.isFile() || !binary.isExecutable())
        co_return desktopFailure(DesktopStartErrorKind::resourceMissing, QStringLiteral("Computer Control component"));
    auto launching = launch(*executable, *policyFile, std::move(stop));
    co_return co_await launching;
}

QCoro::Task<DesktopComputerDriver::StartOutcome> DesktopComputerDriver::launch(QString executable, QString policyFile,
                                                                               std::stop_token stop) {
    const auto directory = makeRuntimeDirectory();
    if (!directory) co_return std::unexpected(directory.error());
    const QString socket = *directory + QStringLiteral("/driver.sock");
    if (socket.toUtf8().size() >= kDesktopSocketPathLimit) {
        removeDesktopFolder(*directory);
        co_return desktopFailure(DesktopStartErrorKind::failedToStart,
                                 QStringLiteral("The private socket path is too long for this system."));
    }
    const QString host = hostIdentity();
    const QStringList arguments = desktopServeArguments(socket, *directory + QStringLiteral("/driver.pid"), host,
                                                        QFileInfo(cursorThemeFile()).isFile());
    auto environment =
        ComputerUseDriverLaunchPolicy::sanitizedEnvironment(CuaDaemonResources::processEnvironment(), host, policyFile);
    environment.insert(QStringLiteral("CUA_DRIVER_ENABLE_LEGACY_PAGE_MUTATIONS"), QStringLiteral("1"));

    auto process = std::make_shared<CuaDaemonProcess>(clock());
    QPointer<DesktopComputerDriver> self(this);
    process->setOutputHandler([self](const QString& text) {
        if (self) self->appendLog(text);
    });
    std::weak_ptr<CuaDaemonProcess> weak = process;
    process->setExitHandler([self, weak](int status) {
        const auto exited = weak.lock();
        if (self && exited) self->didExit(exited, status);
    });
    if (const auto launched = process->start(executable, arguments, *directory, environment); !launched) {
        removeDesktopFolder(*directory);
        co_return desktopFailure(DesktopStartErrorKind::failedToStart, launched.error());
    }
    (void)m_lifeline->registerProcess(process->pid());  // the watchdog is a second line; teardown is the first
    m_process = process;
    m_directory = *directory;
    m_socketPath = socket;
    auto waiting = waitUntilReady(process, socket, std::move(stop));
    co_return co_await waiting;
}

QCoro::Task<DesktopComputerDriver::StartOutcome> DesktopComputerDriver::waitUntilReady(
    std::shared_ptr<CuaDaemonProcess> process, QString socket, std::stop_token stop) {
    QPointer<DesktopComputerDriver> self(this);
    CuaDaemonReadiness readiness;
    // A daemon that crashes while it starts is reported as the exit it is, with its output.
    readiness.firstQuestion = CuaDaemonReadiness::FirstQuestion::hasItExited;
    readiness.goodProbe = CuaDaemonReadiness::GoodProbe::isReadyIfStillWantedHere;
    readiness.ownerAlive = [self] { return bool(self); };
    readiness.stillOurs = [self, process] { return self && self->m_process == process; };
    // Only the daemon this start launched is stopped on the way out.
    readiness.stopOurs = [self, process] {
        if (self && self->m_process == process) self->teardown();
    };
    readiness.exitDetail = [self] { return self ? self->m_recentLog.trimmed() : QString(); };
    readiness.lateDetail = [] { return QStringLiteral("The private socket was not ready in time."); };
    auto waiting = CuaDaemonReadiness::wait(std::move(readiness), &clock(), process, socket, std::move(stop));
    const auto ready = co_await waiting;
    if (!ready) co_return std::unexpected(ready.error());
    if (!self) co_return desktopFailure(DesktopStartErrorKind::cancelled);
    qCInfo(lcDesktopDriver, "Desktop Computer Use is ready");
    co_return socket;
}

std::expected<QString, ComputerUseDriverError> DesktopComputerDriver::makeRuntimeDirectory() const {
    return CuaDriverProcesses::makeRuntimeFolder(m_services.runtimeRoot);
}

void DesktopComputerDriver::appendLog(const QString& text) {
    m_recentLog += text;
    if (m_recentLog.toUtf8().size() <= recentLogBytes) return;
    qsizetype start = m_recentLog.size() - recentLogKeptCharacters;
    // Never half a surrogate pair at the cut.
    if (start > 0 && m_recentLog.at(start).isLowSurrogate() && m_recentLog.at(start - 1).isHighSurrogate()) ++start;
    m_recentLog = m_recentLog.mid(start);
}

void DesktopComputerDriver::didExit(const std::shared_ptr<CuaDaemonProcess>& process, int status) {
    m_lifeline->unregisterProcess(process->pid());
    if (process != m_process) return;
    qCCritical(lcDesktopDriver, "Desktop Computer Use stopped (%d); it restarts on the next call", status);
    m_process.reset();
    teardown();
}

void DesktopComputerDriver::teardown() {
    const std::optional<QString> directory = std::exchange(m_directory, std::nullopt);
    if (const auto process = std::exchange(m_process, nullptr)) {
        // Handlers first: an end this driver causes is never an unexpected exit. The folder
        // goes now and again once the daemon ended, should it still have written there.
        std::function<void()> removal;
        if (directory) removal = [folder = *directory] { removeDesktopFolder(folder); };
        process->retire(*m_lifeline, terminationGrace, std::move(removal));
    }
    m_socketPath.reset();
    if (directory) removeDesktopFolder(*directory);
}

}  // namespace qm
