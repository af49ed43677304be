#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include "Platform/Linux/QtImageCodec.h"
#include "Platform/Linux/QtScreenCapture.h"
#include "Platform/Linux/QtScreenInfo.h"
#include "Platform/Linux/UnavailableDesktopEvents.h"
#include "Platform/WindowServer.h"

namespace qm::unavailabledesktoplayertests {
namespace {

TEST(UnavailableDesktopEvents, SaysWhyNothingWasSent) {
    struct Case {
        UnavailableDesktopEvents::Environment environment;
        DesktopError error;
    };
    const Case cases[] = {
        {{}, DesktopError::noDisplay},
        {{{}, "wayland-0", {}}, DesktopError::waylandSession},
        {{":0", "wayland-0", "wayland"}, DesktopError::waylandSession},
        {{":0", {}, "x11"}, DesktopError::notSupported},
    };
    for (const Case& item : cases) {
        UnavailableDesktopEvents events(item.environment);
        EXPECT_EQ(events.postKey(36, 0).error(), item.error) << item.environment.display.toStdString();
        EXPECT_EQ(events.postText("x").error(), item.error);
        EXPECT_EQ(events.postClick({1, 1}, PointerButton::left).error(), item.error);
    }
}

// Without a GUI application on a real display nothing is captured, and nothing is written.
TEST(QtScreenCapture, WithoutADisplayNothingIsCaptured) {
    QTemporaryDir captures;
    ASSERT_TRUE(captures.isValid());
    QtScreenCapture capture([&] { return captures.path(); }, nullptr, std::make_shared<QtImageCodec>());
    EXPECT_EQ(QCoro::waitFor(capture.captureMainDisplay()).error(), ScreenCaptureError::noDisplay);
    EXPECT_EQ(QCoro::waitFor(capture.captureOwnWindow(nullptr)).error(), ScreenCaptureError::noWindow);
    EXPECT_EQ(QCoro::waitFor(capture.captureGroundingFrame(QRect(0, 0, 10, 10), 1, 100)).error(),
              ScreenCaptureError::noDisplay);
    EXPECT_TRUE(QDir(captures.path()).isEmpty());
    EXPECT_TRUE(QtScreenInfo().displays().isEmpty());
    EXPECT_FALSE(QtScreenInfo().pointerPosition().has_value());
}

}  // namespace
}  // namespace qm::unavailabledesktoplayertests
