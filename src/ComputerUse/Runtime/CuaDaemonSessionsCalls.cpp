#include <QPointer>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonSessions.h"
#include "ComputerUse/Runtime/CuaDaemonTransport.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/SystemPermissions.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcComputerControlCalls, "computer-control")

using CallError = ComputerUseDriverError;
using CallErrorKind = ComputerUseDriverError::Kind;

const QString kDeliveryMode = QStringLiteral("delivery_mode");
const QString kBackground = QStringLiteral("background");
const QString kForeground = QStringLiteral("foreground");

std::unexpected<CallError> callFailure(CallErrorKind kind, QString detail = {}) {
    return std::unexpected(CallError::make(kind, std::move(detail)));
}

std::optional<qint64> integerArgument(const QJsonObject& arguments, const QString& key) {
    const QJsonValue value = arguments.value(key);
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number != static_cast<double>(static_cast<qint64>(number))) return std::nullopt;
    return static_cast<qint64>(number);
}

bool carriesObservation(const QString& tool, const QJsonObject& result) {
    if (tool != u"get_window_state" && tool != u"list_windows") return false;
    static const QStringList keys{"elements",    "tree_markdown",    "windows",
                                  "snapshot_id", "background_input", "degraded_reason"};
    return std::any_of(keys.begin(), keys.end(),
                       [&result](const QString& key) { return result.contains(key) && !result.value(key).isNull(); });
}

const QString kRenewedMessage =
    QStringLiteral("The app control session was renewed. Inspect the app again, then repeat the step.");

}  // namespace

std::optional<QString> CuaDaemonSessions::backgroundRefusalKey(const QString& tool, const QJsonObject& arguments) {
    const auto pid = integerArgument(arguments, QStringLiteral("pid"));
    const auto window = integerArgument(arguments, QStringLiteral("window_id"));
    if (!pid || !window) return std::nullopt;
    return tool + u':' + QString::number(*pid) + u':' + QString::number(*window);
}

void CuaDaemonSessions::rememberBackgroundRefusal(const QString& key) {
    if (m_backgroundRefusals.contains(key)) return;
    if (m_backgroundRefusals.size() >= maximumBackgroundRefusals) m_backgroundRefusals.removeFirst();
    m_backgroundRefusals.append(key);
}

QCoro::Task<CuaDaemonSessions::CallOutcome> CuaDaemonSessions::call(QString tool, QJsonObject arguments,
                                                                    bool renewedAfterExpiry,
                                                                    ComputerControlEffectContext context) {
    if (!context.checkCancellation()) co_return callFailure(CallErrorKind::cancelled);
    if (arguments.value(kDeliveryMode) == kBackground) {
        const auto key = backgroundRefusalKey(tool, arguments);
        if (key && m_backgroundRefusals.contains(*key)) arguments.insert(kDeliveryMode, kForeground);
    }
    std::optional<QString> socket;
    const auto pid = integerArgument(arguments, QStringLiteral("pid"));
    if (pid && m_activeTargetProcessIdentifier != pid) {
        for (const auto& [key, session] : m_warmSessions) {
            if (session.pid == *pid && session.process->isRunning()) {
                socket = session.socket;
                break;
            }
        }
    } else if (activeDaemonRunning()) {
        socket = m_socketPath;
    }
    if (!socket)
        co_return callFailure(CallErrorKind::callFailed,
                              QStringLiteral("The exact app's local control service is not running."));
    auto exchanging =
        exchangeOnSession(std::move(tool), std::move(arguments), renewedAfterExpiry, std::move(context), *socket);
    co_return co_await exchanging;
}

QCoro::Task<CuaDaemonSessions::CallOutcome> CuaDaemonSessions::exchangeOnSession(QString tool, QJsonObject arguments,
                                                                                 bool renewedAfterExpiry,
                                                                                 ComputerControlEffectContext context,
                                                                                 QString socket) {
    const auto touch = [this, &socket] {
        if (auto entry = m_sessionClock.find(socket); entry != m_sessionClock.end()) entry->lastUsed = clock().uptime();
    };
    touch();
    // Counted for as long as this call runs, whichever way it ends.
    struct InFlight {
        QPointer<CuaDaemonSessions> sessions;
        explicit InFlight(CuaDaemonSessions* owner) : sessions(owner) { ++owner->m_activeCallsInFlight; }
        ~InFlight() {
            if (sessions) --sessions->m_activeCallsInFlight;
        }
    } inFlight(this);

    auto exchanging = CuaDaemonTransport::callTool(socket, tool, arguments, context.cancellationToken);
    const auto answer = co_await exchanging;
    if (!inFlight.sessions) co_return callFailure(CallErrorKind::cancelled);
    if (!answer) {
        const CuaTransportError& error = answer.error();
        if (error.kind == CuaTransportError::Kind::cancelled || context.isCancelled())
            co_return callFailure(CallErrorKind::cancelled);
        if (error.kind == CuaTransportError::Kind::daemonRejected &&
            ComputerControlPolicy::isManifestExpiry(error.detail)) {
            auto renewing = renewExpiredSession(tool, arguments, renewedAfterExpiry, context, socket);
            co_return co_await renewing;
        }
        co_return callFailure(CallErrorKind::callFailed, error.description());
    }
    touch();
    const QJsonObject& result = *answer;
    const auto refusal = ComputerControlPolicy::driverRefusal(result);
    if (!refusal) co_return result;
    if (refusal->isToolError && carriesObservation(tool, result)) co_return result;
    const auto key = backgroundRefusalKey(tool, arguments);
    if (refusal->backgroundUnavailable && arguments.value(kDeliveryMode) == kBackground && key) {
        rememberBackgroundRefusal(*key);
        qCInfo(lcComputerControlCalls, "Computer Control retried a refused background %s in foreground",
               qUtf8Printable(tool));
        arguments.insert(kDeliveryMode, kForeground);
        auto repeating = call(tool, arguments, renewedAfterExpiry, context);
        co_return co_await repeating;
    }
    CallError refused = CallError::make(CallErrorKind::driverRefused, refusal->message);
    refused.refusalCode = refusal->code;
    co_return std::unexpected(refused);
}

QCoro::Task<CuaDaemonSessions::CallOutcome> CuaDaemonSessions::renewExpiredSession(QString tool, QJsonObject arguments,
                                                                                   bool renewedAfterExpiry,
                                                                                   ComputerControlEffectContext context,
                                                                                   QString socket) {
    if (m_socketPath != socket) {
        for (auto entry = m_warmSessions.begin(); entry != m_warmSessions.end(); ++entry) {
            if (entry->second.socket != socket) continue;
            const WarmSession session = entry->second;
            m_warmSessions.erase(entry);
            dispose(session);
            break;
        }
        co_return callFailure(CallErrorKind::callFailed, kRenewedMessage);
    }
    const auto bundle = m_activeTargetAppId;
    const auto pid = m_activeTargetProcessIdentifier;
    stopActiveSession();
    if (renewedAfterExpiry || arguments.contains(QStringLiteral("element_token")) || !bundle || !pid)
        co_return callFailure(CallErrorKind::callFailed, kRenewedMessage);
    qCInfo(lcComputerControlCalls, "Computer Control renewed an expired controller session");
    QPointer<CuaDaemonSessions> self(this);
    const bool screen = m_services.permissions && m_services.permissions->screenCapturePreflight();
    auto starting = start(StartRequest{true, screen, false, bundle, pid}, context);
    const StartOutcome started = co_await starting;
    if (!self) co_return callFailure(CallErrorKind::cancelled);
    if (!started) co_return std::unexpected(started.error());
    auto repeating = call(tool, arguments, true, context);
    co_return co_await repeating;
}

}  // namespace qm
