#include "Voice/Session/VoiceAnnouncements.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/ShadowTaskVerdictQuestion.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Stores/TelemetryStore.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcVoiceAnnouncements, "voice")

namespace qm {

namespace {

constexpr qsizetype kAnnounceTitleLimit = 80;
constexpr qsizetype kAnnounceSummaryLimit = 200;
constexpr qsizetype kAnnounceReasonLimit = 120;

QString announceTaskTag(const TerminalTask& task) { return task.id.toString(QUuid::WithoutBraces).left(8); }

}  // namespace

VoiceAnnouncements::VoiceAnnouncements(Host& host, Clock& clock, VoiceSessionServices& services)
    : m_host(host), m_clock(clock), m_services(services) {}

void VoiceAnnouncements::forgetPending() {
    m_announcementDrainTask.cancel();
    if (!m_pendingTaskAnnouncements.isEmpty()) {
        qCInfo(lcVoiceAnnouncements, "announce cleared on deactivate items=%ld",
               long(m_pendingTaskAnnouncements.size()));
        m_pendingTaskAnnouncements.clear();
    }
    m_lastLoggedAnnouncementBlocker.clear();
}

void VoiceAnnouncements::stopShadowChecks() {
    m_shadowChecks.request_stop();
    m_shadowChecks = {};
}

QString VoiceAnnouncements::sanitizedAnnouncementField(const QString& text, qsizetype limit) {
    // An agent sets its terminal title and writes its prompt summary: no field may
    // start a line of its own, close a quotation or imitate the system-event marker.
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        const bool control = category == QChar::Other_Control || category == QChar::Other_Format ||
                             category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (control || c.isSpace()) {
            if (!clean.endsWith(QLatin1Char(' '))) clean += QLatin1Char(' ');
        } else if (c == QLatin1Char('"') || c == QChar(0x201C) || c == QChar(0x201D)) {
            clean += QLatin1Char('\'');
        } else if (c == QLatin1Char('[')) {
            clean += QLatin1Char('(');
        } else if (c == QLatin1Char(']')) {
            clean += QLatin1Char(')');
        } else {
            clean += c;
        }
    }
    clean = clean.trimmed();
    if (clean.size() > limit) clean = clean.left(limit - 1).trimmed() + QChar(0x2026);
    return clean;
}

QString VoiceAnnouncements::announcementLine(const TerminalTask& task, const QString& status) {
    const QString summary = task.promptSummary.trimmed().isEmpty()
                                ? QStringLiteral("the drafted prompt")
                                : sanitizedAnnouncementField(task.promptSummary, kAnnounceSummaryLimit);
    return QStringLiteral("- %1: terminal \"%2\" (%3) \u2014 task: \"%4\" (%5)")
        .arg(status, sanitizedAnnouncementField(task.terminalTitle, kAnnounceTitleLimit),
             sanitizedAnnouncementField(task.agentName, kAnnounceTitleLimit), summary,
             sanitizedAnnouncementField(task.transitionReason, kAnnounceReasonLimit));
}

void VoiceAnnouncements::handleFinishedTerminalTask(const TerminalTask& task) {
    if (task.origin == TerminalTaskOrigin::observed) return;
    runShadowCognition(task);
    if (!m_services.settings || !m_services.settings->announceAgentTaskCompletion()) return;
    if (task.state != TerminalTaskState::completed && task.state != TerminalTaskState::failed) return;
    if (!m_host.isActive()) {
        qCInfo(lcVoiceAnnouncements, "announce skipped (voice inactive) task=%s",
               qUtf8Printable(announceTaskTag(task)));
        return;
    }
    m_pendingTaskAnnouncements.append({task, m_host.sessionGeneration(), m_clock.now()});
    qCInfo(lcVoiceAnnouncements, "announce enqueued task=%s state=%s", qUtf8Printable(announceTaskTag(task)),
           qUtf8Printable(rawValue(task.state)));
    drainTaskAnnouncementsSoon();
}

void VoiceAnnouncements::drainTaskAnnouncementsSoon() {
    if (m_announcementDrainTask) return;
    runAnnouncementDrain(QPointer(this), m_announcementDrainTask.start());
}

QCoro::Task<> VoiceAnnouncements::runAnnouncementDrain(QPointer<VoiceAnnouncements> self, std::stop_token stop) {
    Clock& clock = self->m_clock;
    while (self && !stop.stop_requested()) {
        const QDateTime now = clock.now();
        QList<QueuedTaskAnnouncement> kept;
        for (const auto& item : std::as_const(self->m_pendingTaskAnnouncements)) {
            if (item.sessionGeneration != self->m_host.sessionGeneration()) {
                qCInfo(lcVoiceAnnouncements, "announce dropped (stale session generation) task=%s",
                       qUtf8Printable(announceTaskTag(item.task)));
            } else if (item.enqueuedAt.msecsTo(now) > 180000) {
                qCInfo(lcVoiceAnnouncements, "announce expired (no quiet moment in 180s) task=%s",
                       qUtf8Printable(announceTaskTag(item.task)));
            } else {
                kept.append(item);
            }
        }
        self->m_pendingTaskAnnouncements = kept;
        if (!self->m_host.isActive() || kept.isEmpty()) break;
        if (const auto blocker = self->announcementGateBlocker()) {
            if (*blocker != self->m_lastLoggedAnnouncementBlocker) {
                self->m_lastLoggedAnnouncementBlocker = *blocker;
                qCInfo(lcVoiceAnnouncements, "announce waiting: %s", qUtf8Printable(*blocker));
            }
            co_await clock.sleep(std::chrono::milliseconds(900), stop);
            continue;
        }
        self->m_lastLoggedAnnouncementBlocker.clear();
        self->deliverTaskAnnouncements();
        break;
    }
    if (self && !stop.stop_requested()) self->m_announcementDrainTask.release();
}

std::optional<QString> VoiceAnnouncements::announcementGateBlocker() const {
    if (!m_host.client().isCurrentConnectionGeneration(m_host.client().currentConnectionGeneration()))
        return QStringLiteral("socket_disconnected");
    if (m_host.assistantTurnOpen()) return QStringLiteral("assistant_turn_open");
    if (m_host.voicePhase().kind() == VoicePhase::Kind::speaking) return QStringLiteral("audio_playing");
    if (m_host.turn().localUserIntentActive()) return QStringLiteral("user_speaking_locally");
    if (const std::optional<double> lastInput = m_host.lastInputTranscriptUptime();
        lastInput && m_host.uptimeSeconds() - *lastInput < 2.0)
        return QStringLiteral("recent_input_transcript");
    if (m_host.toolsInFlight()) return QStringLiteral("tool_in_flight");
    return std::nullopt;
}

void VoiceAnnouncements::deliverTaskAnnouncements() {
    const QList<QueuedTaskAnnouncement> items = m_pendingTaskAnnouncements;
    m_pendingTaskAnnouncements.clear();
    if (items.isEmpty()) return;
    QStringList lines;
    for (const auto& item : items) {
        const TerminalTask& task = item.task;
        QString status =
            task.state == TerminalTaskState::completed ? QStringLiteral("finished") : QStringLiteral("failed");
        if (m_services.terminals) {
            if (TerminalSession* session = m_services.terminals->session(task.terminalID);
                session && session->launchConfiguration().computerUseServer) {
                if (const auto reported = BackgroundComputerUsePolicy::reportedResult(session->visibleOutput(40))) {
                    status = reported->compare(QStringLiteral("blocked"), Qt::CaseInsensitive) == 0
                                 ? QStringLiteral("stopped without finishing (the agent reported it was blocked)")
                                 : QStringLiteral("finished (the agent reported done)");
                }
            }
        }
        lines.append(announcementLine(task, status));
    }
    const QString text = QString::fromUtf8(VoiceSession::systemEventMarker) + QStringLiteral("\nAgent task update:\n") +
                         lines.join(QLatin1Char('\n')) +
                         QStringLiteral(
                             "\nBriefly tell the user now, one short sentence per item, in the "
                             "conversation's language. Do not invent results beyond this; offer to read "
                             "that terminal if they want details.");
    m_host.turn().dropProviderToolContinuation();
    const bool delivered = m_host.client().sendUserText(text);
    qCInfo(lcVoiceAnnouncements, "announce delivered=%d items=%ld", int(delivered), long(items.size()));
}

void VoiceAnnouncements::runShadowCognition(const TerminalTask& task) {
    if (!m_services.settings || !m_services.settings->cognitionShadowEnabled() || !m_services.cognition ||
        !m_services.terminals || m_host.privacyPurgeInProgress())
        return;
    const QString key = m_host.apiKey();
    if (key.isEmpty()) return;
    TerminalSession* session = m_services.terminals->session(task.terminalID);
    if (!session) return;
    const QString output = session->visibleOutput(40).trimmed();
    if (output.isEmpty()) return;
    runShadowCheck(QPointer(this), QPointer(m_services.cognition), key, task, output, rawValue(task.state),
                   m_shadowChecks.get_token());
}

QCoro::Task<> VoiceAnnouncements::runShadowCheck(QPointer<VoiceAnnouncements> self,
                                                 QPointer<CognitionService> cognition, QString key, TerminalTask task,
                                                 QString output, QString deterministicState, std::stop_token stop) {
    Clock& clock = self->m_clock;
    const Nanoseconds started = clock.uptime();
    auto asking = ShadowTaskVerdictQuestion::ask(*cognition, key, task.terminalTitle, task.agentName,
                                                 task.promptSummary, output, deterministicState, stop);
    const std::optional<ShadowTaskVerdict> verdict = co_await asking;
    // A second opinion is only counted; it never changes the task or what is said.
    if (!self || stop.stop_requested() || self->m_host.privacyPurgeInProgress() || !self->m_services.telemetry)
        co_return;
    const QString tool = QStringLiteral("cognition_shadow_task");
    if (!verdict) {
        self->m_services.telemetry->record(
            tool,
            QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                        {QStringLiteral("verified"), true},
                        {QStringLiteral("error"), QStringLiteral("NoVerdict")}},
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started).count());
    } else if (verdict->agreesWithDeterministic) {
        self->m_services.telemetry->record(
            tool,
            QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), true}},
            verdict->latencyMs);
    } else {
        self->m_services.telemetry->record(
            tool,
            QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                        {QStringLiteral("verified"), true},
                        {QStringLiteral("error"),
                         QStringLiteral("det_") + deterministicState + QStringLiteral("_llm_") + verdict->state}},
            verdict->latencyMs);
    }
}

}  // namespace qm
