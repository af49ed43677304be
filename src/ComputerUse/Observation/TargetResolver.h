#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QRectF>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ObservationHost.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Platform/RunningApplications.h"

namespace qm::ComputerControl {

class ObservationStore;

struct WindowChoice {
    qint64 id = 0;
    QString title;

    bool operator==(const WindowChoice&) const = default;
};

// Which running application a spoken name means and which one window of it a step
// works in: the name resolver over the running applications, the daemon's window list
// with the application's own window frames, and the task's leased window. A name that
// fits several applications or a title that fits several windows is refused, never
// guessed. Main thread.
class TargetResolver {
public:
    TargetResolver(ObservationEnvironment& environment, ObservationHost& host, const ObservationStore& store);

    // Running, with a pid of at least 1 and an id, in the desktop's order.
    QList<RunningApplication> eligibleApplications() const;
    std::optional<RunningApplication> runningApplication(qint64 pid) const;

    TargetResolution resolveTargetOutcome(const std::optional<QString>& name) const;
    // The owner of the frontmost ordinary window of another process.
    std::optional<RunningApplication> topmostExternalApplication(const QList<RunningApplication>& eligible) const;
    QCoro::Task<std::expected<WindowChoice, ComputerUseDriverError>> resolveWindow(
        Target target, std::optional<QString> requestedTitle);
    std::optional<WindowChoice> reusableWindow(const Target& target, const std::optional<QString>& requestedTitle,
                                               const std::optional<TaskAuthorization>& task) const;
    // The application's own window frame, from Accessibility within half a second.
    QCoro::Task<QList<QRectF>> accessibilityMainWindowFrames(qint64 processIdentifier);
    // Whether the user's words name exactly this application.
    bool appWasExplicitlyNamed(const QString& appName, const QString& utterance) const;
    // Whether the words name the running application behind a target key.
    bool targetKeyIsMentioned(const QString& targetKey, const QString& utterance) const;
    // Whether the words name the application (display name or app id) at word boundaries.
    bool targetIsMentioned(const Target& target, const QString& utterance) const;

    // Empty list retries: 120, 240, 360 and 480 ms.
    static constexpr int emptyWindowListRetries = 4;

private:
    QCoro::Task<std::expected<QList<ComputerControlPolicy::WindowCandidate>, ComputerUseDriverError>> listWindows(
        qint64 pid);
    std::optional<qint64> frontmostPid() const;

    ObservationEnvironment& m_environment;
    ObservationHost& m_host;
    const ObservationStore& m_store;
};

// The executable's name without folder and extension; none without one.
std::optional<QString> executableName(const RunningApplication& application);

}  // namespace qm::ComputerControl
