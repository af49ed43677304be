#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;

// Timers that end with a sound, a spoken line and a notice. They live only in memory
// and run on the toolkit's clock. Main thread.
class TimerTool {
public:
    static constexpr double longestMinutes = 10080;

    // `toolkit` outlives these tools.
    explicit TimerTool(DesktopToolkit& toolkit);
    ~TimerTool();
    TimerTool(const TimerTool&) = delete;
    TimerTool& operator=(const TimerTool&) = delete;

    void install(ToolRouter& router);

    // `action` is lower-cased already: "set", "cancel" or "list".
    QJsonObject timer(const QString& action, std::optional<double> minutes, const std::optional<QString>& label,
                      const EffectCancellationTokenPtr& cancellationToken);

private:
    struct ActiveTimer {
        QString label;
        Nanoseconds endsAt{};
        TimerId task = 0;
    };
    using Entries = std::vector<std::pair<QString, ActiveTimer>>;

    QJsonObject set(double minutes, const QString& label, const EffectCancellationTokenPtr& token);
    QJsonObject cancel(const QString& key, const EffectCancellationTokenPtr& token);
    QJsonObject list() const;
    void fire(const QString& key, TimerId task, double minutes);
    Entries::iterator find(const QString& key);
    Clock& clock() const;

    DesktopToolkit& m_toolkit;
    // In the order they were set.
    Entries m_timers;
};

}  // namespace qm
