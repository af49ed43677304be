#include "Core/Attention/ProviderLimitAnnouncer.h"

#include <algorithm>
#include <chrono>

#include <QLocale>
#include <QPointer>
#include <QTimeZone>

#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitNotice.h"
#include "Core/Attention/ProviderLimitNotification.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/DesktopNotifications.h"

namespace qm {

using namespace std::chrono_literals;

namespace {

const QString kLimitReachedTitle = QStringLiteral("Gemini limit reached");

}  // namespace

ProviderLimitAnnouncer::ProviderLimitAnnouncer(Clock& clock, ErrorCenter& errors, AppState& state,
                                               std::shared_ptr<DesktopNotifications> notifications, QObject* parent)
    : QObject(parent), m_clock(clock), m_errors(errors), m_state(state), m_notifications(std::move(notifications)) {}

void ProviderLimitAnnouncer::announceProviderLimit(const ProviderLimitNotice& notice) {
    const QString detail = notice.detail(m_clock.now(), QTimeZone::systemTimeZone(), QLocale());
    if (notice.scope == ProviderLimitNotice::Scope::partial) {
        m_errors.post(Toast::make(ToastStyle::info, notice.headline(), detail), 8s);
        return;
    }
    // The toast of a total notice carries the notice's own headline, so an earlier
    // one is known by its id; the generic title is still honoured.
    const bool limitShown = std::ranges::any_of(m_errors.toasts(), [this](const Toast& toast) {
        return toast.title == kLimitReachedTitle || (m_totalLimitToastId && toast.id == *m_totalLimitToastId);
    });
    if (!limitShown) {
        Toast toast = Toast::make(ToastStyle::warning, notice.headline(), detail);
        toast.actionLabel = QStringLiteral("Open Settings");
        toast.action = [state = QPointer<AppState>(&m_state)] {
            if (state) state->setShowSettings(true);
        };
        m_totalLimitToastId = toast.id;
        m_errors.post(std::move(toast), 20s);
    }
    notify(notice);
}

void ProviderLimitAnnouncer::notify(const ProviderLimitNotice& notice) {
    const auto content =
        ProviderLimitNotification::content(notice, m_clock.now(), QTimeZone::systemTimeZone(), QLocale());
    if (!content || !m_notifications || !m_notifications->isAvailable()) return;
    DesktopNotification notification;
    notification.identifier = content->identifier;
    notification.title = content->title;
    notification.body = content->body;
    for (auto it = content->userInfo.cbegin(); it != content->userInfo.cend(); ++it) {
        notification.userInfo.insert(it.key(), it.value().toString());
    }
    // The same identifier replaces an earlier limit notification.
    m_notifications->add(notification);
}

}  // namespace qm
