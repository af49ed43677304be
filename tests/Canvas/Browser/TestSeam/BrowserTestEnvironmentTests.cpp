#include <unistd.h>

#include <gtest/gtest.h>

#include <QFileInfo>

#include "Support/BrowserTestEnvironment.h"
#include "Support/HttpsFixture.h"

namespace qm::test {
namespace {

TEST(BrowserTestEnvironmentTest, SetsDisplayTrustedHomeAndSandboxWhileItLives) {
    HttpsFixture fixture;
    const QByteArray home = qgetenv("HOME");
    const bool hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    const QByteArray display = qgetenv("DISPLAY");
    const bool hadSandbox = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    {
        const BrowserTestEnvironment environment(fixture.caFilePath());
        ASSERT_TRUE(environment.isReady()) << environment.error().toStdString();
        EXPECT_EQ(qEnvironmentVariable("HOME"), environment.homePath());
        EXPECT_TRUE(QFileInfo(environment.homePath() + QStringLiteral("/.pki/nssdb/cert9.db")).isFile());
        EXPECT_EQ(qEnvironmentVariable("DISPLAY"), environment.display());
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + environment.display().mid(1)))
            << environment.display().toStdString();
        EXPECT_EQ(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"), ::geteuid() == 0 || hadSandbox);

        const QProcessEnvironment child = environment.processEnvironment(QProcessEnvironment());
        EXPECT_EQ(child.value(QStringLiteral("HOME")), environment.homePath());
        EXPECT_EQ(child.value(QStringLiteral("DISPLAY")), environment.display());
        EXPECT_EQ(child.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")), ::geteuid() == 0);
    }
    EXPECT_EQ(qgetenv("HOME"), home);
    EXPECT_EQ(qEnvironmentVariableIsSet("DISPLAY"), hadDisplay);
    EXPECT_EQ(qgetenv("DISPLAY"), display);
    EXPECT_EQ(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"), hadSandbox);
}

}  // namespace
}  // namespace qm::test
