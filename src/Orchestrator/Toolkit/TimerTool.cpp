#include "Orchestrator/Toolkit/TimerTool.h"

#include <cmath>

#include <QJsonArray>

#include "Core/Tools/ToolCallKeys.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

QString timerLabelOrDefault(const std::optional<QString>& label) {
    return label && !label->isEmpty() ? *label : QStringLiteral("Timer");
}

// "in 4 minutes", "in 1 day": the largest unit that fits, rounded, as a relative phrase reads.
QString timeLeftInWords(Nanoseconds left) {
    const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
    struct Unit {
        qint64 seconds;
        const char* singular;
        const char* plural;
    };
    static constexpr Unit units[] = {
        {86400, "day", "days"}, {3600, "hour", "hours"}, {60, "minute", "minutes"}, {1, "second", "seconds"}};
    for (const Unit& unit : units) {
        if (seconds < unit.seconds && unit.seconds > 1) continue;
        const qint64 count = (seconds + unit.seconds / 2) / unit.seconds;
        return QStringLiteral("in %1 %2").arg(count).arg(QLatin1String(count == 1 ? unit.singular : unit.plural));
    }
    return {};
}

std::optional<double> timerMinutesArgument(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

}  // namespace

TimerTool::TimerTool(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

TimerTool::~TimerTool() {
    for (const auto& [key, timer] : m_timers) clock().cancel(timer.task);
}

Clock& TimerTool::clock() const { return *m_toolkit.services().clock; }

void TimerTool::install(ToolRouter& router) {
    if (!m_toolkit.services().clock) return;
    router.setHandler(ToolName::timer,
                      ToolRouter::immediate([this](const QJsonObject& args, const EffectCancellationTokenPtr& token) {
                          const QJsonValue action = args.value(QLatin1String("action"));
                          const QJsonValue label = args.value(QLatin1String("label"));
                          return timer(action.isString() ? action.toString().toLower() : QString(),
                                       timerMinutesArgument(args.value(QLatin1String("minutes"))),
                                       label.isString() ? std::optional(label.toString()) : std::nullopt, token);
                      }));
}

QJsonObject TimerTool::timer(const QString& action, std::optional<double> minutes, const std::optional<QString>& label,
                             const EffectCancellationTokenPtr& cancellationToken) {
    if (cancellationToken && cancellationToken->isCancelled()) return DesktopToolkit::cancelledBeforeEffect();
    if (action == QLatin1String("set")) {
        if (!minutes || !(*minutes > 0) || *minutes > longestMinutes) {
            return {{"error", "Timer duration must be greater than zero and no more than 10,080 minutes."}};
        }
        return set(*minutes, timerLabelOrDefault(label), cancellationToken);
    }
    if (action == QLatin1String("cancel")) {
        // Only an unnamed cancel may take the one running timer: a name that matches
        // nothing cancels nothing.
        return cancel(label && !label->isEmpty() ? label->toLower() : QString(), cancellationToken);
    }
    if (action == QLatin1String("list")) return list();
    return {{"error", "Timer actions: set, cancel, list."}};
}

TimerTool::Entries::iterator TimerTool::find(const QString& key) {
    return std::ranges::find_if(m_timers, [&key](const auto& entry) { return entry.first == key; });
}

QJsonObject TimerTool::set(double minutes, const QString& label, const EffectCancellationTokenPtr& token) {
    const QString key = label.toLower();
    const auto start = [&] {
        if (const auto old = find(key); old != m_timers.end()) {
            clock().cancel(old->second.task);
            m_timers.erase(old);
        }
        const auto delay = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(minutes * 60));
        ActiveTimer timer{label, clock().uptime() + delay, 0};
        const auto task = std::make_shared<TimerId>(0);
        timer.task = clock().schedule(delay, [this, key, task, minutes] { fire(key, *task, minutes); });
        *task = timer.task;
        m_timers.emplace_back(key, std::move(timer));
    };
    if (token) {
        if (!token->performIfActive(start)) return DesktopToolkit::cancelledBeforeEffect();
    } else {
        start();
    }
    return {{"status", "succeeded"}, {"verified", true}, {GateKeys::kTimerLabel, label}, {"minutes", minutes}};
}

QJsonObject TimerTool::cancel(const QString& key, const EffectCancellationTokenPtr& token) {
    std::optional<QString> cancelled;
    const auto remove = [&] {
        auto match = key.isEmpty() ? m_timers.end() : find(key);
        if (match == m_timers.end() && key.isEmpty() && m_timers.size() == 1) match = m_timers.begin();
        if (match == m_timers.end()) return;
        clock().cancel(match->second.task);
        cancelled = match->second.label;
        m_timers.erase(match);
    };
    if (token) {
        if (!token->performIfActive(remove)) return DesktopToolkit::cancelledBeforeEffect();
    } else {
        remove();
    }
    if (cancelled) return {{"status", "succeeded"}, {"verified", true}, {"cancelled", *cancelled}};
    if (m_timers.empty()) return {{"error", "No timers are running."}};
    QStringList labels;
    for (const auto& [name, timer] : m_timers) labels.append(timer.label);
    return {{"error", QStringLiteral("Which timer? Running: ") + labels.join(QStringLiteral(", "))}};
}

QJsonObject TimerTool::list() const {
    if (m_timers.empty()) return {{"timers", QJsonArray()}, {"note", "No timers running."}};
    QJsonArray timers;
    const Nanoseconds now = clock().uptime();
    for (const auto& [key, timer] : m_timers) {
        timers.append(timer.label + QStringLiteral(": ") + timeLeftInWords(timer.endsAt - now));
    }
    return {{"timers", timers}};
}

void TimerTool::fire(const QString& key, TimerId task, double minutes) {
    // A replaced or cancelled timer never removes its successor and never speaks.
    const auto entry = find(key);
    if (entry == m_timers.end() || entry->second.task != task) return;
    const QString label = entry->second.label;
    m_timers.erase(entry);
    m_toolkit.notify(QStringLiteral("⏰ ") + label,
                     QStringLiteral("Your %1-minute timer is done.").arg(qint64(std::trunc(minutes))));
    const ToolkitServices& desktop = m_toolkit.desktop();
    if (desktop.playTimerSound) desktop.playTimerSound();
    if (desktop.speak) desktop.speak(label + QStringLiteral(" is done"));
}

}  // namespace qm
