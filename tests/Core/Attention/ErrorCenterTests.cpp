#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::errorcentertests {
namespace {

using namespace std::chrono_literals;

Toast titled(const QString& title) {
    Toast toast;
    toast.title = title;
    return toast;
}

QStringList titles(const ErrorCenter& center) {
    QStringList result;
    for (const Toast& toast : center.toasts()) result.append(toast.title);
    return result;
}

class ErrorCenterTest : public ::testing::Test {
protected:
    ErrorCenterTest() {
        QObject::connect(&center, &ErrorCenter::toastsChanged, [this] { ++changes; });
    }

    ManualClock clock;
    ErrorCenter center{clock};
    int changes = 0;
};

TEST_F(ErrorCenterTest, AFifthPostPushesOutTheOldestInOneChangeAndItsTimerLaterDoesNothing) {
    for (int i = 1; i <= 4; ++i) {
        center.post(titled(QStringLiteral("t%1").arg(i)), 6s);
        clock.advance(1s);
    }
    changes = 0;
    center.post(titled(QStringLiteral("t5")), 6s);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(titles(center), (QStringList{"t2", "t3", "t4", "t5"}));

    // t1 was due at 6 s: nothing is left for it to remove.
    changes = 0;
    clock.advance(2s);  // now at 6 s
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(titles(center), (QStringList{"t2", "t3", "t4", "t5"}));

    // Each of the others leaves on its own time.
    clock.advance(1s);
    EXPECT_EQ(titles(center), (QStringList{"t3", "t4", "t5"}));
    clock.advance(2s);
    EXPECT_EQ(titles(center), (QStringList{"t5"}));
    clock.advance(1s);
    EXPECT_TRUE(center.toasts().isEmpty());
}

TEST_F(ErrorCenterTest, ShorthandsPostTheirStyleWithoutActionForTheirTime) {
    struct Case {
        void (ErrorCenter::*post)(const QString&, const QString&);
        ToastStyle style;
    };
    const std::vector<Case> cases = {
        {&ErrorCenter::info, ToastStyle::info},
        {&ErrorCenter::success, ToastStyle::success},
        {&ErrorCenter::warning, ToastStyle::warning},
    };
    for (const Case& c : cases) {
        (center.*c.post)(QStringLiteral("Title"), QStringLiteral("Message"));
        ASSERT_EQ(center.toasts().size(), 1);
        const Toast& toast = center.toasts().first();
        EXPECT_EQ(toast.style, c.style);
        EXPECT_EQ(toast.title, QStringLiteral("Title"));
        EXPECT_EQ(toast.message, QStringLiteral("Message"));
        EXPECT_FALSE(toast.actionLabel.has_value());
        EXPECT_FALSE(toast.action);
        clock.advance(6s - 1ns);
        EXPECT_EQ(center.toasts().size(), 1);
        clock.advance(1ns);
        EXPECT_TRUE(center.toasts().isEmpty());
    }

    center.permissionNeeded(PermissionKind::microphone);
    clock.advance(10s - 1ns);
    EXPECT_EQ(center.toasts().size(), 1);
    clock.advance(1ns);
    EXPECT_TRUE(center.toasts().isEmpty());
}

TEST_F(ErrorCenterTest, ClosingOneToastEarlyLeavesTheOthersAndItsTimerLaterChangesNothing) {
    center.post(titled(QStringLiteral("a")), 6s);
    center.post(titled(QStringLiteral("b")), 8s);
    center.post(titled(QStringLiteral("c")), 6s);
    const QUuid b = center.toasts().at(1).id;

    center.dismiss(b);
    EXPECT_EQ(titles(center), (QStringList{"a", "c"}));
    changes = 0;
    center.dismiss(QUuid::createUuid());  // unknown: no change announced
    EXPECT_EQ(changes, 0);

    clock.advance(6s);
    EXPECT_TRUE(center.toasts().isEmpty());
    changes = 0;
    clock.advance(2s);
    EXPECT_EQ(changes, 0);
}

TEST_F(ErrorCenterTest, TheSameToastPostedTwiceShowsTwiceAndLeavesWithItsFirstDismissal) {
    const Toast toast = titled(QStringLiteral("same"));
    center.post(toast, 6s);
    center.post(titled(QStringLiteral("other")), 20s);
    center.post(toast, 12s);
    EXPECT_EQ(titles(center), (QStringList{"same", "other", "same"}));
    clock.advance(6s);
    EXPECT_EQ(titles(center), (QStringList{"other"}));
}

TEST_F(ErrorCenterTest, DismissalTimesAreTruncatedToNanosecondsAndOddTimesStaySafe) {
    // Zero leaves on the next turn of the clock, not during the post.
    center.post(titled(QStringLiteral("zero")), 0s);
    EXPECT_EQ(center.toasts().size(), 1);
    clock.advance(0ns);
    EXPECT_TRUE(center.toasts().isEmpty());

    center.post(titled(QStringLiteral("fraction")), std::chrono::duration<double>(1.0000000019));
    clock.advance(1'000'000'000ns);
    EXPECT_EQ(center.toasts().size(), 1);
    clock.advance(1ns);
    EXPECT_TRUE(center.toasts().isEmpty());

    center.post(titled(QStringLiteral("nan")), std::chrono::duration<double>(std::numeric_limits<double>::quiet_NaN()));
    center.post(titled(QStringLiteral("negative")), std::chrono::duration<double>(-3.0));
    center.post(titled(QStringLiteral("forever")),
                std::chrono::duration<double>(std::numeric_limits<double>::infinity()));
    center.post(titled(QStringLiteral("huge")), std::chrono::duration<double>(1e300));
    clock.advance(0ns);
    EXPECT_EQ(titles(center), (QStringList{"forever", "huge"}));
    clock.advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_EQ(titles(center), (QStringList{"forever", "huge"}));
}

TEST_F(ErrorCenterTest, PermissionToastsNameTheirKindAndTheirActionOpensItsSettings) {
    struct Case {
        PermissionKind kind;
        const char* title;
        const char* messageStart;
    };
    const std::vector<Case> cases = {
        {PermissionKind::microphone, "Microphone permission needed", "Quillmere streams microphone audio"},
        {PermissionKind::speechRecognition, "Speech Recognition permission needed",
         "Optional: adds on-device captions"},
        {PermissionKind::screenRecording, "Screen Recording permission needed", "Lets Quillmere see your screen"},
        {PermissionKind::accessibility, "Accessibility permission needed", "Lets Quillmere use Computer Control"},
        // The players this computer has: Spotify and any other over the desktop's media-player interface.
        {PermissionKind::automation, "Music App Control permission needed",
         "Lets Quillmere control Spotify and your music player through the desktop's media-player interface"},
    };
    std::vector<PermissionKind> opened;
    {
        ErrorCenter center(clock, [&](PermissionKind kind) {
            opened.push_back(kind);
            return true;
        });

        for (const Case& c : cases) {
            center.permissionNeeded(c.kind);
            const Toast toast = center.toasts().last();
            EXPECT_EQ(toast.style, ToastStyle::warning);
            EXPECT_EQ(toast.title, QString::fromUtf8(c.title));
            EXPECT_TRUE(toast.message.startsWith(QString::fromUtf8(c.messageStart))) << qPrintable(toast.message);
            EXPECT_EQ(toast.actionLabel, std::optional<QString>(QStringLiteral("Open Settings")));
            ASSERT_TRUE(toast.hasActionButton());

            center.performAction(toast.id);
            ASSERT_FALSE(opened.empty());
            EXPECT_EQ(opened.back(), c.kind);
            EXPECT_FALSE(center.toasts().contains(toast));
        }
        EXPECT_EQ(opened.size(), cases.size());
        EXPECT_TRUE(center.toasts().isEmpty());
        center.permissionNeeded(PermissionKind::accessibility);
        EXPECT_EQ(
            center.toasts().last().message,
            QStringLiteral("Lets Quillmere use Computer Control to inspect labeled controls, click buttons, and type "
                           "for you in one app at a time when you ask it to."));
    }

    // With nothing wired to open settings, pressing the button still closes the toast.
    center.permissionNeeded(PermissionKind::microphone);
    const QUuid id = center.toasts().last().id;
    center.performAction(id);
    for (const Toast& toast : center.toasts()) EXPECT_NE(toast.id, id);
    EXPECT_EQ(opened.size(), cases.size());

    // Where no Settings application opens, the button says so instead of doing nothing.
    {
        ErrorCenter center(clock, [](PermissionKind) { return false; });
        center.permissionNeeded(PermissionKind::screenRecording);
        center.performAction(center.toasts().last().id);
        ASSERT_FALSE(center.toasts().isEmpty());
        EXPECT_EQ(center.toasts().last().title, QStringLiteral("Settings couldn't be opened"));
        EXPECT_EQ(center.toasts().last().message,
                  QStringLiteral("No Settings application was found on this computer. "
                                 "Look for Screen Recording in your desktop's own settings."));
    }
}

// The view passes the toast's own id: an action that posts moves the list under it.
TEST_F(ErrorCenterTest, AnActionThatPostsClosesItsToastWhenGivenThatToastsOwnId) {
    Toast asking = titled(QStringLiteral("asking"));
    asking.actionLabel = QStringLiteral("Retry");
    asking.action = [this] { center.post(titled(QStringLiteral("answer")), 6s); };
    center.post(asking, 6s);
    center.performAction(center.toasts().last().id);
    EXPECT_EQ(titles(center), QStringList{QStringLiteral("answer")});
}

TEST_F(ErrorCenterTest, AnActionButtonNeedsBothALabelAndAnAction) {
    int runs = 0;
    Toast labelOnly = titled(QStringLiteral("label only"));
    labelOnly.actionLabel = QStringLiteral("Do");
    Toast actionOnly = titled(QStringLiteral("action only"));
    actionOnly.action = [&] { ++runs; };
    Toast both = titled(QStringLiteral("both"));
    both.actionLabel = QStringLiteral("Do");
    both.action = [&] { ++runs; };

    EXPECT_FALSE(labelOnly.hasActionButton());
    EXPECT_FALSE(actionOnly.hasActionButton());
    EXPECT_TRUE(both.hasActionButton());

    for (const Toast& toast : {labelOnly, actionOnly, both}) center.post(toast, 6s);
    center.performAction(labelOnly.id);
    center.performAction(actionOnly.id);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(center.toasts().size(), 3);  // no button, nothing pressed
    center.performAction(both.id);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(titles(center), (QStringList{"label only", "action only"}));
}

TEST(ErrorCenterLifetimeTest, TimersOutlivingTheCenterEndWithoutEffect) {
    ManualClock clock;
    auto center = std::make_unique<ErrorCenter>(clock);
    center->info(QStringLiteral("gone"), QString());
    center->permissionNeeded(PermissionKind::accessibility);
    const Toast permission = center->toasts().last();
    center.reset();
    permission.action();  // the action holds the center weakly
    clock.advance(20s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace qm::errorcentertests
