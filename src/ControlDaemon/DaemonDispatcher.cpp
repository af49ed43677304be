#include "ControlDaemon/DaemonDispatcher.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "ControlDaemon/DaemonResults.h"
#include "ControlDaemon/ToolResults.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcControlDaemonCalls, "control-daemon")

namespace qm::ControlDaemon {

DaemonDispatcher::DaemonDispatcher(Tools tools, Options options, Clock& clock)
    : m_tools(std::move(tools)),
      m_options(std::move(options)),
      m_clock(clock),
      m_started(clock.uptime()),
      m_lastCall(m_started) {}

DaemonDispatcher::Tools DaemonDispatcher::toolsOf(DaemonTools& tools) {
    return {[&tools](const QString& tool, const QJsonObject& args) { return tools.target(tool, args); },
            [&tools](const QString& tool, const QJsonObject& args) { return tools.call(tool, args); },
            DaemonTools::availableTools()};
}

QStringList DaemonDispatcher::sessionTools() const {
    if (!m_options.policy) return m_tools.available;
    QStringList tools;
    for (const QString& tool : m_tools.available) {
        if (m_options.policy->allowedTools().contains(tool)) tools.append(tool);
    }
    return tools;
}

QByteArray DaemonDispatcher::answer(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return DaemonResults::rejected(QStringLiteral("The request is not a JSON object."));
    const QJsonObject request = document.object();
    const QString method = request.value("method").toString();
    if (method == u"metadata") {
        const QString mode = m_options.policy ? QStringLiteral("bounded") : QStringLiteral("unrestricted");
        return DaemonResults::answered({{"service", "local control service"},
                                        {"permission_mode", mode},
                                        {"tools", QJsonArray::fromStringList(sessionTools())}});
    }
    if (method == u"call") return call(request);
    return DaemonResults::rejected(QStringLiteral("Unknown method \"%1\".").arg(method));
}

QByteArray DaemonDispatcher::call(const QJsonObject& request) {
    const QString tool = request.value("name").toString();
    if (tool.isEmpty()) return DaemonResults::rejected(QStringLiteral("A call needs a tool name."));
    const QJsonValue args = request.value("args");
    if (!args.isUndefined() && !args.isNull() && !args.isObject())
        return DaemonResults::rejected(QStringLiteral("A call's arguments must be a JSON object."));
    // Only the vocabulary's names reach the log, never a caller's free text.
    const QString logged = DaemonTools::toolNames().contains(tool) ? tool : QStringLiteral("unknown");
    if (expired()) {
        qCInfo(lcControlDaemonCalls, "call tool=%s outcome=expired", qPrintable(logged));
        return DaemonResults::rejected(QStringLiteral("capability manifest expired"));
    }
    m_lastCall = m_clock.uptime();
    QElapsedTimer timer;
    timer.start();
    const QJsonObject result = checkedCall(tool, args.toObject());
    qCInfo(lcControlDaemonCalls, "call tool=%s error=%d ms=%lld", qPrintable(logged),
           int(result.value("isError").toBool()), timer.elapsed());
    return DaemonResults::answered(result);
}

QJsonObject DaemonDispatcher::checkedCall(const QString& tool, const QJsonObject& args) {
    if (!DaemonTools::toolNames().contains(tool))
        return DaemonResults::toolError(QStringLiteral("Unknown tool \"%1\".").arg(tool));
    if (args.value("delivery_mode").toString() == u"background") return ToolResults::backgroundRefusal(tool);
    if (m_options.policy) {
        const CallTarget target = m_tools.target(tool, args);
        if (const auto refusal = m_options.policy->refusal(tool, target))
            return ToolResults::refused(refusal->code, refusal->message);
    }
    return m_tools.call(tool, args);
}

// Once past its end or its idle time a session stays over: the application starts a
// new one with a fresh policy.
bool DaemonDispatcher::expired() {
    if (!m_options.policy || m_expired) return m_expired;
    const Nanoseconds now = m_clock.uptime();
    const auto end = m_options.policy->expiresAfter();
    const auto idle = m_options.policy->idleTimeout();
    m_expired = (end && now - m_started >= *end) || (idle && now - m_lastCall >= *idle);
    return m_expired;
}

}  // namespace qm::ControlDaemon
