#include <gtest/gtest.h>

#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/X11DisplayPower.h"

namespace qm::x11displaypowertests {

namespace {

// Xvfb has no display power: the request is refused rather than claimed.
TEST(X11DisplayPowerTest, ADisplayWithoutPowerControlRefusesTheSleepRequest) {
    EXPECT_FALSE(sleepX11Display(QStringLiteral(":not-a-display")));
    if (!test::PrivateXServer::isInstalled()) GTEST_FAIL() << "needs Xvfb (scripts/bootstrap installs package xvfb)";
    test::PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(640, 480)));
    EXPECT_FALSE(sleepX11Display(server.display()));
}

}  // namespace

}  // namespace qm::x11displaypowertests
