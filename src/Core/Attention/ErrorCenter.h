#pragma once

#include <chrono>
#include <functional>

#include <QList>
#include <QObject>
#include <QUuid>

#include "Core/AppShell/PermissionKind.h"
#include "Core/Attention/Toast.h"

namespace qm {

class Clock;

// The application's one channel for short on-screen notices. Views draw `toasts`
// oldest first; each toast leaves on its own timer, when closed, or when a newer
// post pushes it out. Nothing is persisted. Main thread only.
class ErrorCenter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<qm::Toast> toasts READ toasts NOTIFY toastsChanged)

public:
    static constexpr qsizetype maximumShown = 4;

    // Opens the system settings pane for a permission; false when nothing could open it.
    using OpenPermissionSettings = std::function<bool(PermissionKind)>;

    // Without `openPermissionSettings` a permission toast's button only closes it.
    explicit ErrorCenter(Clock& clock, OpenPermissionSettings openPermissionSettings = {}, QObject* parent = nullptr);

    const QList<Toast>& toasts() const { return m_toasts; }

    // Shows the toast and removes it after `autoDismiss`. Never merges: the same
    // text posted twice shows twice.
    void post(Toast toast, std::chrono::duration<double> autoDismiss);

    void info(const QString& title, const QString& message);
    void success(const QString& title, const QString& message);
    void warning(const QString& title, const QString& message);
    // A warning whose action opens the system settings for the permission.
    void permissionNeeded(PermissionKind kind);

    // Removes every toast with that id; an unknown id changes nothing.
    Q_INVOKABLE void dismiss(const QUuid& id);
    // The card's action button: runs the toast's action, then dismisses it.
    Q_INVOKABLE void performAction(const QUuid& id);

    // Opens the settings pane as the container wired it; false when nothing is wired or
    // nothing could open it.
    bool openPermissionSettings(PermissionKind kind) const;

Q_SIGNALS:
    void toastsChanged();

private:
    Clock& m_clock;
    OpenPermissionSettings m_openPermissionSettings;
    QList<Toast> m_toasts;
};

}  // namespace qm
