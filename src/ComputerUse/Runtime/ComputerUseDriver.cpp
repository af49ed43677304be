#include "ComputerUse/Runtime/ComputerUseDriver.h"

#include <QDir>

#include "ComputerUse/Driver/DesktopComputerDriver.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDriverLifeline.h"
#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

namespace {

constexpr char kDriverUnavailable[] = "driver_unavailable";

QJsonObject driverActionUnavailable() {
    return {
        {"error", "Computer control is not part of this build, so nothing was pressed or typed."},
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", kDriverUnavailable},
    };
}

}  // namespace

ComputerUseDriver::ComputerUseDriver(ComputerUseDriverServices services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_lifeline(std::make_unique<CuaDriverLifeline>()),
      m_desktopDriver(std::make_unique<DesktopComputerDriver>()),
      m_idleSweep(std::make_unique<ScopedTimer>(clock())) {}

ComputerUseDriver::ComputerUseDriver(QObject* parent) : ComputerUseDriver(ComputerUseDriverServices{}, parent) {}

ComputerUseDriver::~ComputerUseDriver() {
    // No daemon outlives its driver; the lifeline's watchdog ends what is still registered.
    m_idleSweep->cancel();
    if (m_startTask) m_startTask->cancel();
    if (m_daemon) m_daemon->retire(*m_lifeline, terminationGrace);
    for (const auto& [key, session] : m_warmSessions) session.process->retire(*m_lifeline, terminationGrace);
}

Clock& ComputerUseDriver::clock() const { return m_services.clock ? *m_services.clock : Clock::system(); }

void ComputerUseDriver::publishState(State state) {
    if (m_state == state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void ComputerUseDriver::publishLastError(std::optional<QString> text) {
    if (m_lastError == text) return;
    m_lastError = std::move(text);
    Q_EMIT lastErrorChanged();
}

std::optional<qint64> ComputerUseDriver::activeDaemonProcessIdentifier() const {
    if (!m_daemon) return std::nullopt;
    return m_daemon->pid();
}

void ComputerUseDriver::stop() {
    ++m_stopRevision;
    if (m_startTask) m_startTask->cancel();
    m_desktopDriver->cancelStart();
    m_desktopDriver->teardown();
    m_idleSweep->cancel();
    m_idleSweepDeadline.reset();
    stopActiveSession();
    const auto parked = std::exchange(m_warmSessions, {});
    for (const auto& [key, session] : parked) dispose(session);
}

void ComputerUseDriver::resetSession(const Target& target) {
    if (m_activeTargetBundleIdentifier == target.bundleIdentifier &&
        m_activeTargetProcessIdentifier == target.processIdentifier)
        stopActiveSession();
    const QString key = target.bundleIdentifier + u'|' + QString::number(target.processIdentifier);
    if (const auto found = m_warmSessions.find(key); found != m_warmSessions.end()) {
        const WarmSession session = found->second;
        m_warmSessions.erase(found);
        dispose(session);
    }
}

QCoro::Task<QJsonObject> ComputerUseDriver::callDriverTool(QJsonObject arguments, VisionFrameHandler visionFrameHandler,
                                                           ComputerControlEffectContext context) {
    QString tool;
    if (arguments.value("tool").isString())
        tool = arguments.value("tool").toString();
    else if (arguments.value("driver_tool").isString())
        tool = arguments.value("driver_tool").toString();
    tool = tool.trimmed();
    QJsonValue raw =
        arguments.contains("arguments") ? arguments.value("arguments") : arguments.value("driver_arguments");
    auto calling = m_desktopDriver->call(tool, raw, context.cancellationToken, std::move(visionFrameHandler));
    co_return co_await calling;
}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundControl(QJsonObject) { co_return driverActionUnavailable(); }

QCoro::Task<QJsonObject> ComputerUseDriver::typeIntoBoundControl(QJsonObject) { co_return driverActionUnavailable(); }

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::visualPointBinding(VisualPointRequest,
                                                                              ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskWindowBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskUnambiguousEditorBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskRecoveryObservation(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<BindingSnapshot>> ComputerUseDriver::validSnapshot(QString, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

void ComputerUseDriver::setControlSnapshot(BindingSnapshot) {}

QJsonObject ComputerUseDriver::controlBindingResult(const BindingSnapshot&, const BindingSnapshot::Control&) {
    return {};
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::controlBinding(int, QString, bool, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<ComputerUseDriver::SequenceAttempt> ComputerUseDriver::controlSequenceBindingAttempt(
    QList<int>, QString, ComputerUseCallIdentity) {
    co_return SequenceAttempt{std::nullopt, QString::fromLatin1(kDriverUnavailable)};
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::windowBinding(QString, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

}  // namespace qm
