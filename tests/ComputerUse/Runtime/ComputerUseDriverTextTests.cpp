#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "ComputerUse/Runtime/CuaDaemonResources.h"

namespace qm::computerusedrivertexttests {
namespace {

using Error = ComputerUseDriverError;
using ErrorKind = ComputerUseDriverError::Kind;

TEST(ComputerUseDriverError, VisibleDetailNeverNamesTheDaemon) {
    const std::vector<std::pair<QString, QString>> cases{
        {"cua-driver: boom", "local control service: boom"},
        {"CUA_Driver failed", "local control service failed"},
        {"Cua Driver and cuadriver", "local control service and local control service"},
        {"the cuality of CUA", "the local control servicelity of local control service"},
        {"nothing to replace", "nothing to replace"},
    };
    for (const auto& [text, visible] : cases) EXPECT_EQ(Error::visibleDetail(text), visible) << text.toStdString();
}

TEST(ComputerUseDriverError, DescribesEachCaseInTheUsersWords) {
    Error exited = Error::make(ErrorKind::exited, "cua-driver: boom");
    exited.exitStatus = 1;
    Error exitedSilently = Error::make(ErrorKind::exited, " \n");
    exitedSilently.exitStatus = 1;
    const std::vector<std::pair<Error, QString>> cases{
        {Error::make(ErrorKind::resourceMissing, "cua-driver"), "A bundled Computer Control resource is missing."},
        {Error::make(ErrorKind::permissionMissing, "Accessibility"),
         "Computer Control needs Accessibility permission."},
        {Error::make(ErrorKind::failedToStart, "cua driver hung"),
         "Computer Control could not start. local control service hung"},
        {exited, "Computer Control stopped unexpectedly (1). local control service: boom"},
        // With nothing to add, a sentence ends where it ends.
        {exitedSilently, "Computer Control stopped unexpectedly (1)."},
        {Error::make(ErrorKind::failedToStart), "Computer Control could not start."},
        {Error::make(ErrorKind::callFailed), "Computer Control could not complete the request."},
        {Error::make(ErrorKind::malformedResponse), "Computer Control received an unexpected local response."},
        {Error::make(ErrorKind::callFailed, "x"), "Computer Control could not complete the request. x"},
        {Error::make(ErrorKind::driverRefused, "no"), "Computer Control could not complete the request. no"},
        {Error::make(ErrorKind::malformedResponse, "cua"),
         "Computer Control received an unexpected local response. local control service"},
        {Error::make(ErrorKind::surfaceUnavailable, "cua stays"), "cua stays"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
    EXPECT_TRUE(Error::make(ErrorKind::observationUnresolved).description().startsWith("The exact app window"));
}

TEST(ComputerUseDriverText, SanitizesAndNormalizesOutsideText) {
    EXPECT_EQ(ComputerUseDriver::sanitizedText(QStringLiteral("  Sa\u200Bve\u2028 \n\u0007")), "Save");
    const QString emoji = QStringLiteral("\U0001F600");
    QString long_;
    for (int i = 0; i < 200; ++i) long_ += emoji;
    EXPECT_EQ(ComputerUseDriver::sanitizedText(long_).size(), 360) << "180 characters, not 180 code units";
    EXPECT_EQ(ComputerUseDriver::normalizedIdentity(QStringLiteral(" Caf\u00E9\u00AD Bar\n")), "cafe bar");
    EXPECT_EQ(ComputerUseDriver::normalizedIdentity(QStringLiteral("\u200DÅngström")), "angstrom");
}

TEST(CuaDaemonResources, TrustsOnlyAnOwnedExecutableNoOneElseMayWrite) {
    QTemporaryDir folder;
    const auto make = [&](const QString& name, int mode) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString good = make("good", 0755);
    QFile::link(good, folder.filePath("link"));
    const std::vector<std::pair<QString, bool>> cases{
        {good, true},
        {folder.filePath("link"), true},
        {"good", false},
        {folder.path(), false},
        {make("group-writable", 0775), false},
        {make("world-writable", 0757), false},
        {make("not-executable", 0644), false},
        {folder.filePath("absent"), false},
        {QString(), false},
    };
    for (const auto& [path, trusted] : cases)
        EXPECT_EQ(CuaDaemonResources::isTrustedExecutable(path), trusted) << path.toStdString();
    if (::geteuid() == 0) {
        const QString foreign = make("foreign", 0755);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_FALSE(CuaDaemonResources::isTrustedExecutable(foreign));
    }

    qputenv("QUILLMERE_CUA_DRIVER_PATH", folder.filePath("world-writable").toUtf8());
    EXPECT_FALSE(CuaDaemonResources::overridePath());
    qputenv("QUILLMERE_CUA_DRIVER_PATH", good.toUtf8());
    EXPECT_EQ(CuaDaemonResources::overridePath(), good);
    qunsetenv("QUILLMERE_CUA_DRIVER_PATH");
}

}  // namespace
}  // namespace qm::computerusedrivertexttests
