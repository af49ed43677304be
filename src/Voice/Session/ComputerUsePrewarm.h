#pragma once

#include <functional>
#include <optional>

#include <QObject>

#include "Foundation/Runtime/Clock.h"
#include "Voice/Session/VoiceSessionRecords.h"

namespace qm {

struct RunningApplication;
struct VoiceSessionServices;

// Follows the application the user last worked in, other than this one, and readies
// computer use for it a moment after a session starts or the user switches to it.
// Main thread only.
class ComputerUsePrewarm : public QObject {
    Q_OBJECT
public:
    struct Queries {
        std::function<bool()> sessionActive;
        std::function<bool()> privacyPurgeInProgress;
    };

    // Starts following the frontmost application at once, when the services have a monitor.
    ComputerUsePrewarm(Clock& clock, const VoiceSessionServices& services, Queries queries, QObject* parent = nullptr);

    // Drops a warm-up already waiting; schedules one after `delay` when it applies.
    void schedule(Nanoseconds delay);
    void cancel() { m_task.cancel(); }
    // The process of the last other application that became active.
    std::optional<qint64> lastExternalApplicationPID() const { return m_lastExternalApplicationPID; }

private:
    void frontmostActivated(const RunningApplication& application);

    Clock& m_clock;
    const VoiceSessionServices& m_services;
    Queries m_queries;
    std::optional<qint64> m_lastExternalApplicationPID;
    QString m_lastExternalApplicationID;
    VoiceTaskSlot m_task;
};

}  // namespace qm
