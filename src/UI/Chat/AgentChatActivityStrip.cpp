#include "UI/Chat/AgentChatActivityStrip.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "Agents/Chat/Transcript/AgentChatTranscript.h"

namespace qm {

namespace {

QString activityLabel(AgentChatActivity::Kind kind) {
    switch (kind) {
    case AgentChatActivity::Kind::retrying: return AgentChatActivityStrip::tr("Retrying connection");
    case AgentChatActivity::Kind::diagnostic: return AgentChatActivityStrip::tr("Provider notice");
    case AgentChatActivity::Kind::waiting: return AgentChatActivityStrip::tr("Waiting for response");
    case AgentChatActivity::Kind::thinking: return AgentChatActivityStrip::tr("Thinking");
    case AgentChatActivity::Kind::responding: return AgentChatActivityStrip::tr("Responding");
    case AgentChatActivity::Kind::tool: return AgentChatActivityStrip::tr("Running tool");
    case AgentChatActivity::Kind::compacting: return AgentChatActivityStrip::tr("Compacting conversation");
    case AgentChatActivity::Kind::reconnecting: return AgentChatActivityStrip::tr("Reconnecting");
    }
    return AgentChatActivityStrip::tr("Waiting for response");
}

// Whole seconds from `since` to `now`, 0 when absent or still ahead (a skewed clock).
qint64 secondsSince(const std::optional<AgentChatTimestamp>& since, AgentChatTimestamp now) {
    if (!since) return 0;
    return std::max<qint64>(std::chrono::duration_cast<std::chrono::seconds>(now - *since).count(), 0);
}

}  // namespace

AgentChatActivityStrip::AgentChatActivityStrip(QObject* parent) : QObject(parent) {}

AgentChatActivityStrip::Values AgentChatActivityStrip::values(const AgentChatTranscript& transcript,
                                                              AgentChatTimestamp now) {
    Values values;
    values.shows = transcript.status.kind == AgentChatStatus::Kind::working;
    if (!values.shows) return values;
    const AgentChatActivity activity =
        transcript.activity.value_or(AgentChatActivity::of(AgentChatActivity::Kind::waiting));
    // Minutes without an hour field: an hour and two minutes read 62:05.
    const qint64 elapsed = secondsSince(transcript.turnStartedAt, now);
    values.statusLine = tr("%1 · turn %2:%3")
                            .arg(activityLabel(activity.kind), QString::number(elapsed / 60),
                                 QStringLiteral("%1").arg(elapsed % 60, 2, 10, QLatin1Char('0')));
    if (const std::optional<QString> task = transcript.currentTaskDescription()) {
        values.showsTask = true;
        values.task = *task;
        values.taskLine = tr("Task: %1").arg(*task);
    }
    // The progress wins even when empty; the activity's own detail only stands in for none.
    std::optional<QString> detail = transcript.currentProgressDetail();
    if (!detail) detail = activity.detail();
    if (detail) {
        values.showsDetail = true;
        values.detail = *detail;
    }
    const qint64 silent = secondsSince(transcript.lastProgressAt, now);
    if (silent >= stallSeconds) {
        values.showsStallNotice = true;
        values.stallNotice = tr("No new output for %1s. You can keep waiting or use Stop to end this turn.")
                                 .arg(QString::number(silent));
    }
    return values;
}

void AgentChatActivityStrip::update(const AgentChatTranscript& transcript, AgentChatTimestamp now) {
    Values next = values(transcript, now);
    if (next == m_values) return;
    m_values = std::move(next);
    Q_EMIT changed();
}

}  // namespace qm
