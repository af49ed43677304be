#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <QTimeZone>

#include "Core/Attention/CognitionRateLimitPolicy.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Attention/ProviderLimitNotification.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::providerlimitcentertests {
namespace {

using namespace std::chrono_literals;
using Scope = ProviderLimitNotice::Scope;
using Source = ProviderLimitNotice::Source;
using Kind = CognitionProviderBlock::Kind;

const QTimeZone pacific(QByteArrayLiteral("America/Los_Angeles"));
const QLocale english(QLocale::English, QLocale::UnitedStates);

QDateTime pacificTime(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), pacific).toUTC();
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

ProviderLimitNotice notice(Source source, Scope scope, QDateTime resetsAt, QDateTime detectedAt,
                           QString model = QStringLiteral("gemini-x"), std::optional<Kind> kind = std::nullopt) {
    ProviderLimitNotice n;
    n.source = source;
    n.kind = kind;
    n.model = std::move(model);
    n.scope = scope;
    n.resetsAt = std::move(resetsAt);
    n.detectedAt = std::move(detectedAt);
    return n;
}

TEST(NextPacificMidnight, FollowsTheLosAngelesCalendarAcrossDaylightSaving) {
    ASSERT_TRUE(pacific.isValid());
    struct Case {
        const char* name;
        QDateTime moment;
        QDateTime expected;
    } cases[] = {
        {"one second before midnight", pacificTime(2026, 1, 15, 23, 59, 59), utc(2026, 1, 16, 8, 0)},
        {"exactly midnight gives the next one", utc(2026, 1, 16, 8, 0), utc(2026, 1, 17, 8, 0)},
        {"spring forward: a 23-hour day", utc(2026, 3, 8, 8, 0), utc(2026, 3, 9, 7, 0)},
        {"fall back: a 25-hour day", utc(2026, 11, 1, 7, 0), utc(2026, 11, 2, 8, 0)},
        {"evening in UTC is still the Pacific afternoon", utc(2026, 6, 30, 23, 0), utc(2026, 7, 1, 7, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CognitionRateLimitPolicy::nextPacificMidnight(c.moment), c.expected);
    }
}

TEST(ProviderLimitNoticeText, IdentityHeadlinesAndResetTexts) {
    const QDateTime now = pacificTime(2026, 1, 15, 10, 0);
    const QDateTime tonight = pacificTime(2026, 1, 15, 23, 15);
    const QDateTime tomorrow = pacificTime(2026, 1, 16, 0, 0);
    const QDateTime later = pacificTime(2026, 1, 18, 9, 30);
    struct Case {
        ProviderLimitNotice notice;
        const char* headline;
        const char* detail;
    } cases[] = {
        {notice(Source::voice, Scope::total, tomorrow, now), "Gemini voice limit reached",
         "Google reported a quota limit for every Gemini Live voice model on this key. Try voice again after tomorrow "
         "at "
         "12:00 AM. To continue now, check billing or use another key in Settings."},
        {notice(Source::voice, Scope::partial, tonight, now, QStringLiteral("live-a")),
         "Voice limit reached for live-a",
         "Google reported a quota limit for live-a, so Quillmere switched to another voice model."},
        {notice(Source::assistant, Scope::total, later, now, QStringLiteral("m"), Kind::dailyTokens),
         "Daily Gemini limit reached",
         "Screen actions and Computer Use are paused on this key. Resets Jan 18 at 9:30 AM. To continue now, add "
         "billing or use another key in Settings."},
        {notice(Source::assistant, Scope::total, later, now, QStringLiteral("m"), Kind::zeroQuota),
         "Gemini quota unavailable",
         "Screen actions and Computer Use are paused on this key. Check billing and model access in Google AI Studio. "
         "To continue now, add billing or use another key in Settings."},
        {notice(Source::assistant, Scope::partial, tonight, now, QStringLiteral("pro"), Kind::dailyRequests),
         "Daily limit reached for pro",
         "Quillmere switched to another model and kept going. Resets today at 11:15 PM."},
        {notice(Source::assistant, Scope::partial, tonight, now, QStringLiteral("pro"), Kind::zeroQuota),
         "No Gemini quota for pro",
         "Quillmere switched to another model and kept going. Check billing and model access in Google AI Studio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        EXPECT_EQ(c.notice.headline(), QString::fromUtf8(c.headline));
        // Qt's short time may use a narrow no-break space before AM/PM.
        QString detail = c.notice.detail(now, pacific, english);
        detail.replace(QChar(0x202F), QLatin1Char(' '));
        EXPECT_EQ(detail, QString::fromUtf8(c.detail));
    }

    // Days are counted in the given zone: 06:00 to 10:00 Pacific stays within
    // one Pacific day but crosses midnight in Tokyo.
    const QTimeZone tokyo(QByteArrayLiteral("Asia/Tokyo"));
    const QDateTime early = pacificTime(2026, 1, 15, 6, 0);
    const ProviderLimitNotice partial = notice(Source::assistant, Scope::partial, pacificTime(2026, 1, 15, 10, 0),
                                               early, QStringLiteral("pro"), Kind::requestRate);
    EXPECT_TRUE(partial.resetText(early, pacific, english).startsWith(QStringLiteral("Resets today at")));
    EXPECT_TRUE(partial.resetText(early, tokyo, english).startsWith(QStringLiteral("Resets tomorrow at")));
    // A later date in the locale's month-and-day form.
    EXPECT_TRUE(notice(Source::assistant, Scope::total, later, now, QStringLiteral("m"), Kind::dailyTokens)
                    .resetText(now, pacific, QLocale(QLocale::Japanese, QLocale::Japan))
                    .startsWith(QStringLiteral("Resets 1月18日 at ")));
    EXPECT_TRUE(notice(Source::assistant, Scope::total, later, now, QStringLiteral("m"), Kind::dailyTokens)
                    .resetText(now, pacific, QLocale(QLocale::German, QLocale::Germany))
                    .startsWith(QStringLiteral("Resets 18. Jan")));

    // Whole seconds, the fraction dropped.
    const ProviderLimitNotice withFraction =
        notice(Source::voice, Scope::total, QDateTime::fromMSecsSinceEpoch(1'700'000'000'999, Qt::UTC), now,
               QStringLiteral("live"));
    EXPECT_EQ(withFraction.id(), QStringLiteral("voice|live|total|1700000000"));
}

TEST(ProviderLimitNotificationContent, OnlyTotalNoticesWithTheirFixedIdentifierAndKind) {
    const QDateTime now = pacificTime(2026, 1, 15, 23, 40);
    const ProviderLimitNotice total = notice(Source::voice, Scope::total, pacificTime(2026, 1, 16, 0, 0), now);
    const auto content = ProviderLimitNotification::content(total, now, pacific, english);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->identifier, QStringLiteral("quillmere.provider-limit"));
    EXPECT_EQ(content->title, total.headline());
    EXPECT_EQ(content->body, total.detail(now, pacific, english));
    EXPECT_EQ(content->userInfo, (QVariantMap{{QStringLiteral("quillmere.kind"), QStringLiteral("provider-limit")}}));

    ProviderLimitNotice partial = total;
    partial.scope = Scope::partial;
    EXPECT_FALSE(ProviderLimitNotification::content(partial, now, pacific, english).has_value());
}

class ProviderLimitCenterTest : public ::testing::Test {
protected:
    explicit ProviderLimitCenterTest(QDateTime start = pacificTime(2026, 1, 15, 12, 0)) : clock(start) {
        QObject::connect(&center, &ProviderLimitCenter::newNoticeAnnounced,
                         [this](const ProviderLimitNotice& n) { announced.push_back(n); });
    }

    void at(const QDateTime& moment) { clock.setNow(moment); }

    ManualClock clock;
    ProviderLimitCenter center{clock};
    std::vector<ProviderLimitNotice> announced;
};

TEST_F(ProviderLimitCenterTest, VoiceLimitResetsAfterAnHourOrAtThePacificMidnightWhicheverIsFirst) {
    struct Case {
        const char* name;
        QDateTime detected;
        QDateTime expectedReset;
        const char* resetPhrase;
    } cases[] = {
        {"22:15 resets an hour later", pacificTime(2026, 1, 15, 22, 15), pacificTime(2026, 1, 15, 23, 15),
         "today at 11:15 PM"},
        {"23:40 resets at midnight", pacificTime(2026, 1, 15, 23, 40), pacificTime(2026, 1, 16, 0, 0),
         "tomorrow at 12:00 AM"},
        {"23:40 on the spring-forward day", pacificTime(2026, 3, 8, 23, 40), utc(2026, 3, 9, 7, 0),
         "tomorrow at 12:00 AM"},
        {"23:40 on the fall-back day", pacificTime(2026, 11, 1, 23, 40), utc(2026, 11, 2, 8, 0),
         "tomorrow at 12:00 AM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        center.clearAll();
        at(c.detected);
        center.reportVoiceLimit(QStringLiteral("live-a"), true);
        ASSERT_TRUE(center.voice().has_value());
        EXPECT_EQ(center.voice()->resetsAt, c.expectedReset);
        EXPECT_EQ(center.voice()->detectedAt, c.detected);
        EXPECT_EQ(center.voice()->kind, std::nullopt);
        QString detail = center.voice()->detail(clock.now(), pacific, english);
        detail.replace(QChar(0x202F), QLatin1Char(' '));
        EXPECT_EQ(detail, QStringLiteral("Google reported a quota limit for every Gemini Live voice model on this key. "
                                         "Try voice again after ") +
                              QString::fromUtf8(c.resetPhrase) +
                              QStringLiteral(". To continue now, check billing or use another key in Settings."));
        ASSERT_FALSE(announced.empty());
        EXPECT_EQ(announced.back(), *center.voice());
    }
}

TEST_F(ProviderLimitCenterTest, PartialReportsNeverReplaceALiveTotalOne) {
    center.reportVoiceLimit(QStringLiteral("live-a"), true);
    const ProviderLimitNotice total = *center.voice();
    center.reportVoiceLimit(QStringLiteral("live-b"), false);
    EXPECT_EQ(center.voice(), total);
    EXPECT_EQ(announced.size(), 1u);

    // Once the total one has expired, the same partial report takes its place.
    at(total.resetsAt);
    center.reportVoiceLimit(QStringLiteral("live-b"), false);
    ASSERT_TRUE(center.voice().has_value());
    EXPECT_EQ(center.voice()->scope, Scope::partial);
    EXPECT_EQ(announced.size(), 2u);

    // A total report replaces a live partial one.
    center.reportVoiceLimit(QStringLiteral("live-b"), true);
    EXPECT_EQ(center.voice()->scope, Scope::total);
    EXPECT_EQ(announced.size(), 3u);
}

TEST_F(ProviderLimitCenterTest, ReportsAreAnnouncedOncePerResetSecond) {
    // Late in the Pacific day every report resets at the same midnight.
    at(pacificTime(2026, 1, 15, 23, 30));
    center.reportVoiceLimit(QStringLiteral("live-a"), true);
    at(pacificTime(2026, 1, 15, 23, 31));
    center.reportVoiceLimit(QStringLiteral("live-a"), true);
    EXPECT_EQ(announced.size(), 1u);
    // The notice itself is renewed (a later detection) even when not announced.
    EXPECT_EQ(center.voice()->detectedAt, pacificTime(2026, 1, 15, 23, 31));

    // Earlier in the day the reset moves with the detection.
    at(pacificTime(2026, 1, 15, 20, 0));
    center.reportVoiceLimit(QStringLiteral("live-a"), true);
    at(pacificTime(2026, 1, 15, 20, 0, 1));
    center.reportVoiceLimit(QStringLiteral("live-a"), true);
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_NE(announced[1].id(), announced[2].id());
}

TEST_F(ProviderLimitCenterTest, AssistantRevisionsAndTheFence) {
    const QDateTime reset = pacificTime(2026, 1, 16, 0, 0);
    const auto a =
        notice(Source::assistant, Scope::total, reset, clock.now(), QStringLiteral("a"), Kind::dailyRequests);
    const auto b =
        notice(Source::assistant, Scope::total, reset, clock.now(), QStringLiteral("b"), Kind::dailyRequests);

    center.applyAssistant(a, 5);
    EXPECT_EQ(center.assistant(), a);
    center.applyAssistant(b, 5);  // same revision
    center.applyAssistant(b, 4);  // older
    EXPECT_EQ(center.assistant(), a);
    center.applyAssistant(a, 6);  // newer but equal: nothing announced again
    EXPECT_EQ(announced.size(), 1u);
    center.applyAssistant(b, 6);  // 6 was taken by the equal status
    EXPECT_EQ(center.assistant(), a);
    center.applyAssistant(std::nullopt, 7);
    EXPECT_FALSE(center.assistant().has_value());

    // The fence: everything is ignored until released, then only newer revisions count.
    center.applyAssistant(a, 8);
    center.clearAll();
    EXPECT_FALSE(center.assistant().has_value());
    center.applyAssistant(b, 1000);
    EXPECT_FALSE(center.assistant().has_value());
    center.releaseAssistantFence(20);
    center.applyAssistant(b, 20);
    EXPECT_FALSE(center.assistant().has_value());
    center.applyAssistant(b, 21);
    EXPECT_EQ(center.assistant(), b);
    // The release never lowers the revision.
    center.releaseAssistantFence(3);
    center.applyAssistant(a, 21);
    EXPECT_EQ(center.assistant(), b);
    // clearAll forgot what was announced: "a" is new again.
    center.applyAssistant(a, 22);
    EXPECT_EQ(announced.back(), a);
    EXPECT_EQ(std::count(announced.begin(), announced.end(), a), 2);
}

TEST_F(ProviderLimitCenterTest, CurrentPrefersTotalThenLaterDetectionAndDropsExpiredAtOnce) {
    const QDateTime now = clock.now();
    const QDateTime reset = now.addSecs(3600);
    const auto assistantPartialLate = notice(Source::assistant, Scope::partial, reset, now.addSecs(10));
    center.applyAssistant(assistantPartialLate, 1);
    center.reportVoiceLimit(QStringLiteral("live"), true);  // detected now, earlier than the assistant's
    EXPECT_EQ(center.current(), center.voice());

    center.reportVoiceLimit(QStringLiteral("live"), true);
    center.clearVoice();
    center.reportVoiceLimit(QStringLiteral("live"), false);  // partial, detected now
    EXPECT_EQ(center.current(), assistantPartialLate);       // later detection wins

    const auto assistantPartialSame = notice(Source::assistant, Scope::partial, reset, center.voice()->detectedAt);
    center.applyAssistant(assistantPartialSame, 2);
    EXPECT_EQ(center.current(), assistantPartialSame);  // full tie: the assistant's

    // Past both resets, nothing is current even before the expiry runs.
    at(center.voice()->resetsAt.addSecs(1));
    EXPECT_FALSE(center.current().has_value());
    EXPECT_TRUE(center.voice().has_value());
}

TEST_F(ProviderLimitCenterTest, ExpiryWaitsAtMostTwoDaysAtATimeAndIgnoresSupersededWaits) {
    int changes = 0;
    QObject::connect(&center, &ProviderLimitCenter::noticesChanged, [&] { ++changes; });
    const QDateTime reset = clock.now().addDays(3);
    center.applyAssistant(
        notice(Source::assistant, Scope::total, reset, clock.now(), QStringLiteral("m"), Kind::dailyTokens), 1);
    EXPECT_EQ(clock.pendingTimers(), 1u);

    clock.advance(48h + 499ms);
    EXPECT_TRUE(center.assistant().has_value());
    clock.advance(1ms);  // first wake-up: nothing due, re-armed
    EXPECT_TRUE(center.assistant().has_value());
    EXPECT_EQ(clock.pendingTimers(), 1u);
    changes = 0;

    clock.advance(24h - 1ms);  // the second wake-up falls 0.5 s after the reset

    EXPECT_TRUE(center.assistant().has_value());
    clock.advance(1ms);
    EXPECT_FALSE(center.assistant().has_value());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // A newer schedule replaces the pending wait; a cleared notice leaves none.
    center.reportVoiceLimit(QStringLiteral("live"), true);
    center.reportVoiceLimit(QStringLiteral("live"), true);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    center.clearVoice();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ProviderLimitCenterTest, TheAnnouncedSetRestartsPastSixtyFourEntries) {
    const QDateTime reset = clock.now().addDays(1);
    auto numbered = [&](int i) {
        return notice(Source::assistant, Scope::partial, reset, clock.now(), QStringLiteral("m%1").arg(i),
                      Kind::dailyRequests);
    };
    std::uint64_t revision = 0;
    for (int i = 1; i <= 65; ++i) center.applyAssistant(numbered(i), ++revision);
    EXPECT_EQ(announced.size(), 65u);

    center.applyAssistant(numbered(1), ++revision);  // forgotten: announced again
    EXPECT_EQ(announced.size(), 66u);
    center.applyAssistant(numbered(65), ++revision);  // the one kept
    EXPECT_EQ(announced.size(), 66u);
}

}  // namespace
}  // namespace qm::providerlimitcentertests
