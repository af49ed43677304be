#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QUuid>

namespace qm {

class AppState;
class Clock;
class DesktopNotifications;
class ErrorCenter;
struct ProviderLimitNotice;

// Tells the user about a provider limit the moment it is first noticed: a toast
// sized to its scope and, for a limit that can be notified, a desktop notification
// that replaces the previous one. Main thread only.
class ProviderLimitAnnouncer final : public QObject {
    Q_OBJECT

public:
    ProviderLimitAnnouncer(Clock& clock, ErrorCenter& errors, AppState& state,
                           std::shared_ptr<DesktopNotifications> notifications, QObject* parent = nullptr);

    // A partial limit gets a short info toast; a total one a warning whose button opens
    // the settings, shown once while an earlier total toast still shows.
    void announceProviderLimit(const ProviderLimitNotice& notice);

private:
    void notify(const ProviderLimitNotice& notice);

    Clock& m_clock;
    ErrorCenter& m_errors;
    AppState& m_state;
    std::shared_ptr<DesktopNotifications> m_notifications;
    // The toast of the last total limit, while it may still show.
    std::optional<QUuid> m_totalLimitToastId;
};

}  // namespace qm
