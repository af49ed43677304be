#include "Core/Stores/VoiceActionTraceStore.h"

#include <chrono>
#include <cmath>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcVoiceActionLatency, "voice-action-latency")

namespace qm {

QString rawValue(VoiceActionTraceStage stage) {
    switch (stage) {
    case VoiceActionTraceStage::inputAccepted: return QStringLiteral("inputAccepted");
    case VoiceActionTraceStage::localPartialAvailable: return QStringLiteral("localPartialAvailable");
    case VoiceActionTraceStage::endpointCommitted: return QStringLiteral("endpointCommitted");
    case VoiceActionTraceStage::providerToolSelected: return QStringLiteral("providerToolSelected");
    case VoiceActionTraceStage::semanticPlanReady: return QStringLiteral("semanticPlanReady");
    case VoiceActionTraceStage::authorityReady: return QStringLiteral("authorityReady");
    case VoiceActionTraceStage::adapterEntered: return QStringLiteral("adapterEntered");
    case VoiceActionTraceStage::effectCommitted: return QStringLiteral("effectCommitted");
    case VoiceActionTraceStage::effectVerified: return QStringLiteral("effectVerified");
    case VoiceActionTraceStage::feedbackVisible: return QStringLiteral("feedbackVisible");
    case VoiceActionTraceStage::completed: return QStringLiteral("completed");
    }
    return {};
}

QString rawValue(VoiceActionTraceSource source) {
    switch (source) {
    case VoiceActionTraceSource::speech: return QStringLiteral("speech");
    case VoiceActionTraceSource::typed: return QStringLiteral("typed");
    case VoiceActionTraceSource::providerTranscript: return QStringLiteral("providerTranscript");
    case VoiceActionTraceSource::computerUseContinuation: return QStringLiteral("computerUseContinuation");
    }
    return {};
}

QString rawValue(VoiceActionTraceOutcome outcome) {
    switch (outcome) {
    case VoiceActionTraceOutcome::verified: return QStringLiteral("verified");
    case VoiceActionTraceOutcome::committed: return QStringLiteral("committed");
    case VoiceActionTraceOutcome::pending: return QStringLiteral("pending");
    case VoiceActionTraceOutcome::needsUser: return QStringLiteral("needsUser");
    case VoiceActionTraceOutcome::denied: return QStringLiteral("denied");
    case VoiceActionTraceOutcome::failed: return QStringLiteral("failed");
    case VoiceActionTraceOutcome::cancelled: return QStringLiteral("cancelled");
    case VoiceActionTraceOutcome::superseded: return QStringLiteral("superseded");
    }
    return {};
}

std::optional<double> VoiceActionTraceSnapshot::firstUptime(VoiceActionTraceStage stage) const {
    for (const auto& event : events)
        if (event.stage == stage) return event.uptime;
    return std::nullopt;
}

std::optional<qint64> VoiceActionTraceSnapshot::latencyMilliseconds(VoiceActionTraceStage from,
                                                                    VoiceActionTraceStage to) const {
    const auto start = firstUptime(from);
    const auto end = firstUptime(to);
    if (!start || !end || *end < *start) return std::nullopt;
    return static_cast<qint64>(std::round((*end - *start) * 1000.0));
}

VoiceActionTraceStore::VoiceActionTraceStore(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

double VoiceActionTraceStore::uptimeNow(std::optional<double> now) const {
    if (now) return *now;
    return std::chrono::duration<double>(m_clock.uptime()).count();
}

bool VoiceActionTraceStore::isAcceptedAction(const QString& action) {
    if (action.isEmpty() || action.size() > 80) return false;
    for (const char32_t scalar : action.toUcs4()) {
        if (scalar == U'-' || scalar == U'.' || scalar == U'_') continue;
        if (!QChar::isLetterOrNumber(scalar)) return false;
    }
    return true;
}

QUuid VoiceActionTraceStore::begin(VoiceActionTraceSource source, std::optional<double> now) {
    ActiveTrace trace;
    trace.id = QUuid::createUuid();
    trace.source = source;
    trace.events.append({VoiceActionTraceStage::inputAccepted, uptimeNow(now)});
    m_active.insert(trace.id, trace);
    return trace.id;
}

void VoiceActionTraceStore::mark(const std::optional<QUuid>& id, VoiceActionTraceStage stage,
                                 const std::optional<QString>& action, std::optional<double> now) {
    if (!id) return;
    const auto found = m_active.find(*id);
    if (found == m_active.end()) return;
    const double at = uptimeNow(now);
    if (action && isAcceptedAction(*action)) found->action = *action;
    const bool reached =
        std::any_of(found->events.begin(), found->events.end(), [&](const auto& e) { return e.stage == stage; });
    if (!reached) found->events.append({stage, at});
    Q_EMIT stageMarked(*id, stage, at);
}

void VoiceActionTraceStore::recordResult(const std::optional<QUuid>& id, const std::optional<QString>& action,
                                         const QJsonObject& result, bool effectful, std::optional<double> now) {
    if (!id || !m_active.contains(*id)) return;
    const double at = uptimeNow(now);
    const std::optional<QString> status =
        result.value(QStringLiteral("status")).isString()
            ? std::optional(result.value(QStringLiteral("status")).toString().toLower())
            : std::nullopt;
    const bool hasError = result.contains(QStringLiteral("error"));
    const auto boolValue = [&](const char* key) -> std::optional<bool> {
        const QJsonValue value = result.value(QLatin1String(key));
        return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
    };
    const std::optional<bool> verified = boolValue("verified");
    const std::optional<bool> requested = boolValue("requested_outcome_verified");
    const bool requestedOutcomeVerified = verified == true && requested != false;
    const std::optional<bool> effectCommitted = boolValue("effect_committed");

    bool committed = false;
    if (effectful) {
        committed = effectCommitted == true || (!effectCommitted && status == QStringLiteral("succeeded") && !hasError);
        if (committed) {
            mark(id, VoiceActionTraceStage::effectCommitted, action, at);
            if (requestedOutcomeVerified) mark(id, VoiceActionTraceStage::effectVerified, action, at);
        }
    }
    const bool unverifiedFlag = verified == false || requested == false;
    static const QStringList known = {QStringLiteral("confirmation_required"),
                                      QStringLiteral("needs_user"),
                                      QStringLiteral("needs_target"),
                                      QStringLiteral("denied"),
                                      QStringLiteral("cancelled"),
                                      QStringLiteral("pending"),
                                      QStringLiteral("uncertain"),
                                      QStringLiteral("failed"),
                                      QStringLiteral("succeeded"),
                                      QStringLiteral("ok")};
    VoiceActionTraceOutcome outcome;
    const QString s = status.value_or(QString());
    if (s == QLatin1String("confirmation_required") || s == QLatin1String("needs_user") ||
        s == QLatin1String("needs_target")) {
        outcome = VoiceActionTraceOutcome::needsUser;
    } else if (s == QLatin1String("denied")) {
        outcome = VoiceActionTraceOutcome::denied;
    } else if (s == QLatin1String("cancelled")) {
        outcome = VoiceActionTraceOutcome::cancelled;
    } else if (s == QLatin1String("pending") || s == QLatin1String("uncertain")) {
        outcome = committed ? VoiceActionTraceOutcome::pending : VoiceActionTraceOutcome::failed;
    } else if (s == QLatin1String("failed")) {
        outcome = VoiceActionTraceOutcome::failed;
    } else if (s == QLatin1String("succeeded") || s == QLatin1String("ok")) {
        if (effectful)
            outcome = requestedOutcomeVerified ? VoiceActionTraceOutcome::verified
                      : committed              ? VoiceActionTraceOutcome::committed
                                               : VoiceActionTraceOutcome::pending;
        else
            outcome = unverifiedFlag ? VoiceActionTraceOutcome::pending : VoiceActionTraceOutcome::verified;
    } else {
        const bool unknownStatus = status.has_value() && !known.contains(s);
        if (hasError)
            outcome = VoiceActionTraceOutcome::failed;
        else if (committed)
            outcome = requestedOutcomeVerified ? VoiceActionTraceOutcome::verified : VoiceActionTraceOutcome::committed;
        else if (effectful || unknownStatus)
            outcome = VoiceActionTraceOutcome::pending;
        else
            outcome = unverifiedFlag ? VoiceActionTraceOutcome::pending : VoiceActionTraceOutcome::verified;
    }
    finish(id, outcome, action, at);
}

void VoiceActionTraceStore::finish(const std::optional<QUuid>& id, VoiceActionTraceOutcome outcome,
                                   const std::optional<QString>& action, std::optional<double> now) {
    if (!id) return;
    const auto found = m_active.find(*id);
    if (found == m_active.end()) return;
    ActiveTrace trace = *found;
    m_active.erase(found);
    const double at = uptimeNow(now);
    if (action && isAcceptedAction(*action)) trace.action = *action;
    const bool completed = std::any_of(trace.events.begin(), trace.events.end(),
                                       [](const auto& e) { return e.stage == VoiceActionTraceStage::completed; });
    if (!completed) trace.events.append({VoiceActionTraceStage::completed, at});
    VoiceActionTraceSnapshot snapshot{trace.id, trace.source, trace.action, outcome, trace.events};
    m_recent.append(snapshot);
    while (m_recent.size() > recentLimit) m_recent.removeFirst();
    qCInfo(lcVoiceActionLatency, "%s", qUtf8Printable(latencyLine(snapshot)));
}

QString VoiceActionTraceStore::latencyLine(const VoiceActionTraceSnapshot& snapshot) {
    using Stage = VoiceActionTraceStage;
    const auto ms = [&](Stage from, Stage to) {
        return QString::number(snapshot.latencyMilliseconds(from, to).value_or(-1));
    };
    return QStringLiteral(
               "voice action trace source=%1 action=%2 outcome=%3 commit_ms=%4 verify_ms=%5 complete_ms=%6 "
               "input_to_tool_ms=%7 plan_to_adapter_ms=%8 adapter_to_verify_ms=%9 adapter_to_complete_ms=%10 "
               "endpoint_to_verify_ms=%11")
        .arg(rawValue(snapshot.source), snapshot.action.value_or(QStringLiteral("none")),
             snapshot.outcome ? rawValue(*snapshot.outcome) : QStringLiteral("none"),
             ms(Stage::inputAccepted, Stage::effectCommitted), ms(Stage::inputAccepted, Stage::effectVerified),
             ms(Stage::inputAccepted, Stage::completed), ms(Stage::inputAccepted, Stage::providerToolSelected),
             ms(Stage::providerToolSelected, Stage::adapterEntered), ms(Stage::adapterEntered, Stage::effectVerified))
        .arg(ms(Stage::adapterEntered, Stage::completed), ms(Stage::endpointCommitted, Stage::effectVerified));
}

}  // namespace qm
