#include "ComputerUse/Runtime/ComputerUseDriver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "ComputerUse/Driver/DesktopComputerDriver.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Foundation/Runtime/Completion.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/SystemPermissions.h"

namespace qm {

namespace {

constexpr int kManualAccessibilityMemory = 64;

template <typename Read>
auto firstNested(const QString& key, const QJsonObject& object, Read read) -> decltype(read(QJsonValue())) {
    if (auto found = read(object.value(key))) return found;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        if (!entry.value().isObject()) continue;
        if (auto found = firstNested(key, entry.value().toObject(), read)) return found;
    }
    return std::nullopt;
}

}  // namespace

ComputerUseDriver::ComputerUseDriver(ComputerUseDriverServices services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_desktopDriver(std::make_unique<DesktopComputerDriver>(m_services)),
      m_sessions(std::make_unique<CuaDaemonSessions>(
          m_services,
          CuaDaemonSessions::Hooks{[this] { observationSessionStopped(); }, [this] { observationSessionParked(); },
                                   [this] { observationDaemonExited(); }})) {
    connect(m_sessions.get(), &CuaDaemonSessions::stateChanged, this, &ComputerUseDriver::stateChanged);
    connect(m_sessions.get(), &CuaDaemonSessions::lastErrorChanged, this, &ComputerUseDriver::lastErrorChanged);
}

ComputerUseDriver::ComputerUseDriver(QObject* parent) : ComputerUseDriver(ComputerUseDriverServices{}, parent) {}

ComputerUseDriver::~ComputerUseDriver() = default;

void ComputerUseDriver::stop() {
    m_sessions->stop();
    m_desktopDriver->cancelStart();
    m_desktopDriver->teardown();
}

std::optional<bool> ComputerUseDriver::boolValue(const QString& key, const QJsonObject& object) {
    return firstNested(key, object, [](const QJsonValue& value) -> std::optional<bool> {
        if (value.isBool()) return value.toBool();
        return std::nullopt;
    });
}

std::optional<QString> ComputerUseDriver::stringValue(const QString& key, const QJsonObject& object) {
    return firstNested(key, object, [](const QJsonValue& value) -> std::optional<QString> {
        if (value.isString()) return value.toString();
        return std::nullopt;
    });
}

void ComputerUseDriver::prewarm(const QString& appId, qint64 processIdentifier) {
    if (processIdentifier <= 0) return;
    if (!m_services.desktop.accessibility || !m_services.permissions ||
        !m_services.permissions->isAccessibilityTrusted(false))
        return;
    if (ComputerControlPolicy::targetDenial(appId, QString())) return;
    if (observationTaskAuthorized() || !m_sessions->prewarmWanted(appId, processIdentifier)) return;

    QPointer<ComputerUseDriver> self(this);
    StartRequest request{true, m_services.permissions->screenCapturePreflight(), false, appId, processIdentifier};
    // Nothing waits for a prewarm: its errors end it silently, the next command reports its own.
    [](QPointer<ComputerUseDriver> driver, StartRequest start) -> QCoro::Task<void> {
        if (!driver) co_return;
        auto enabling = driver->enableManualAccessibilityIfNeeded(static_cast<qint32>(*start.targetProcessIdentifier));
        co_await enabling;
        if (!driver) co_return;
        auto starting = driver->start(start, ComputerControlEffectContext{});
        (void)co_await starting;
    }(self, request);
}

QCoro::Task<void> ComputerUseDriver::enableManualAccessibilityIfNeeded(qint32 pid) {
    if (pid <= 0 || m_manualAccessibilityPIDs.contains(pid)) co_return;
    if (m_manualAccessibilityPIDs.size() > kManualAccessibilityMemory) m_manualAccessibilityPIDs.clear();
    m_manualAccessibilityPIDs.insert(pid);
    const std::shared_ptr<AccessibilityClient> accessibility = m_services.desktop.accessibility;
    if (!accessibility) co_return;
    auto done = std::make_shared<Completion<bool>>();
    QThreadPool::globalInstance()->start([accessibility, pid, done] {
        (void)accessibility->enableManualAccessibility(pid);  // a refusal only leaves the tree as it was
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done] { done->complete(true); }, Qt::QueuedConnection);
    });
    Completion<bool>::Awaiter waiting{done};
    (void)co_await waiting;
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

}  // namespace qm
