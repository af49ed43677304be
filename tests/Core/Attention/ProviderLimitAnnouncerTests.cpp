#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitAnnouncer.h"
#include "Core/Attention/ProviderLimitNotice.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"

namespace qm::providerlimitannouncertests {
namespace {

using namespace std::chrono_literals;

ProviderLimitNotice notice(ProviderLimitNotice::Scope scope, const QDateTime& now) {
    ProviderLimitNotice n;
    n.source = ProviderLimitNotice::Source::assistant;
    n.kind = CognitionProviderBlock::Kind::dailyRequests;
    n.model = QStringLiteral("gemini-test");
    n.scope = scope;
    n.resetsAt = now.addSecs(3600);
    n.detectedAt = now;
    return n;
}

class ProviderLimitAnnouncerTest : public ::testing::Test {
protected:
    ManualClock clock;
    ErrorCenter errors{clock};
    AppState state;
    std::shared_ptr<RecordingDesktopNotifications> notifications = std::make_shared<RecordingDesktopNotifications>();
    ProviderLimitAnnouncer announcer{clock, errors, state, notifications};
};

TEST_F(ProviderLimitAnnouncerTest, LimitNoticesToastAndNotifyByScope) {
    const QDateTime now = clock.now();

    announcer.announceProviderLimit(notice(ProviderLimitNotice::Scope::partial, now));
    EXPECT_EQ(errors.toasts().last().style, ToastStyle::info);
    EXPECT_TRUE(notifications->added.isEmpty());

    announcer.announceProviderLimit(notice(ProviderLimitNotice::Scope::total, now));
    const Toast total = errors.toasts().last();
    EXPECT_EQ(total.style, ToastStyle::warning);
    EXPECT_EQ(total.actionLabel, QStringLiteral("Open Settings"));
    ASSERT_EQ(notifications->added.size(), 1);
    EXPECT_EQ(notifications->added.first().identifier, QStringLiteral("quillmere.provider-limit"));
    errors.performAction(total.id);
    EXPECT_TRUE(state.showSettings());

    // While a "Gemini limit reached" toast shows, a total notice only notifies.
    Toast shown;
    shown.title = QStringLiteral("Gemini limit reached");
    errors.post(shown, 20s);
    const auto before = errors.toasts().size();
    announcer.announceProviderLimit(notice(ProviderLimitNotice::Scope::total, now));
    EXPECT_EQ(errors.toasts().size(), before);
    EXPECT_EQ(notifications->added.size(), 2);
}

TEST_F(ProviderLimitAnnouncerTest, ATotalLimitToastIsNotStackedByTheNextTotalNotice) {
    const QDateTime now = clock.now();
    auto warnings = [&] {
        return std::ranges::count_if(errors.toasts(),
                                     [](const Toast& toast) { return toast.style == ToastStyle::warning; });
    };
    const auto before = warnings();

    // The notices the application really raises: the assistant's, then the voice model's.
    announcer.announceProviderLimit(notice(ProviderLimitNotice::Scope::total, now));
    ASSERT_EQ(errors.toasts().last().title, QStringLiteral("Daily Gemini limit reached"));
    ProviderLimitNotice voice = notice(ProviderLimitNotice::Scope::total, now);
    voice.source = ProviderLimitNotice::Source::voice;
    announcer.announceProviderLimit(voice);
    ProviderLimitNotice zeroQuota = notice(ProviderLimitNotice::Scope::total, now);
    zeroQuota.kind = CognitionProviderBlock::Kind::zeroQuota;
    announcer.announceProviderLimit(zeroQuota);

    EXPECT_EQ(warnings(), before + 1);
    EXPECT_EQ(notifications->added.size(), 3);

    // Once that toast is gone, the next total notice shows again.
    errors.dismiss(errors.toasts().last().id);
    announcer.announceProviderLimit(voice);
    EXPECT_EQ(errors.toasts().last().title, QStringLiteral("Gemini voice limit reached"));
}

TEST_F(ProviderLimitAnnouncerTest, WithoutANotificationServerOnlyTheToastShows) {
    notifications->setAvailable(false);
    announcer.announceProviderLimit(notice(ProviderLimitNotice::Scope::total, clock.now()));
    EXPECT_EQ(errors.toasts().last().style, ToastStyle::warning);
    EXPECT_TRUE(notifications->added.isEmpty());
}

}  // namespace
}  // namespace qm::providerlimitannouncertests
