#include "Support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Support/OutsideTheUsersSession.h"
#include "Support/TestSupport.h"

namespace qm::test {

namespace {

constexpr char kInsideKeyring[] = "QM_TEST_INSIDE_PRIVATE_KEYRING";
// How often the keyring daemon is started before the test fails for it.
constexpr int kKeyringStarts = 4;

QString currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
}

}  // namespace

bool insidePrivateKeyring() { return qEnvironmentVariableIsSet(kInsideKeyring); }

std::optional<PrivateKeyringCommand> privateKeyringCommand(const QString& home, const QStringList& command) {
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (session.isEmpty() || keyring.isEmpty() || command.isEmpty()) return std::nullopt;
    const QDir folder(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideKeyring), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(kOwnSessionVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);  // 0700, as the daemon wants
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    // The daemon reads the new keyring's password from standard input and
    // owns the Secret Service name by the time it returns. On a busy machine its own
    // start can fail before it does (it exits 1): it is started again, replacing
    // whatever the failed start left on the bus, a few times before the test is failed.
    const QString script = QStringLiteral(
                               "tries=1; replace=; "
                               "until printf test | \"$1\" $replace --unlock --components=secrets >/dev/null; do "
                               "[ \"$tries\" -lt %2 ] || exit %1; tries=$((tries + 1)); replace=--replace; "
                               "echo \"gnome-keyring-daemon did not start; try $tries\" >&2; done; "
                               "shift; exec \"$@\"")
                               .arg(PrivateKeyringCommand::keyringDidNotStart)
                               .arg(kKeyringStarts);
    return PrivateKeyringCommand{session,
                                 QStringList{QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                             script, QStringLiteral("sh"), keyring} +
                                     command,
                                 environment};
}

int rerunInsidePrivateKeyring() {
    QTemporaryDir home;
    const std::optional<PrivateKeyringCommand> command =
        home.isValid() ? privateKeyringCommand(home.path(), QCoreApplication::arguments()) : std::nullopt;
    if (!command) return -1;
    QProcess child;
    child.setProcessEnvironment(command->environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(command->program, command->arguments);
    if (!child.waitForStarted(10000) || !child.waitForFinished(-1)) return -1;
    if (child.exitCode() == PrivateKeyringCommand::keyringDidNotStart)
        std::fprintf(stderr, "gnome-keyring-daemon did not start\n");
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

void runInPrivateKeyring(std::chrono::milliseconds limit, const QString& sanitizerOptions) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The keyring daemon keeps its sockets in the home and may still be leaving as the session ends.
    const auto removeHome = qScopeGuard([&home] { removeFolderOnceLeft(home.path()); });
    std::optional<PrivateKeyringCommand> command = privateKeyringCommand(
        home.path(), {QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + currentTestName()});
    if (!command) {
        GTEST_FAIL() << "needs dbus-run-session and gnome-keyring-daemon (scripts/bootstrap installs packages dbus and "
                        "gnome-keyring)";
    }
    if (!sanitizerOptions.isEmpty()) {
        const QString options = command->environment.value(QStringLiteral("ASAN_OPTIONS"));
        command->environment.insert(QStringLiteral("ASAN_OPTIONS"),
                                    (options.isEmpty() ? QString() : options + u':') + sanitizerOptions);
    }

    QProcess child;
    child.setProcessEnvironment(command->environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(command->program, command->arguments);
    ASSERT_TRUE(child.waitForStarted(10000)) << qPrintable(child.errorString());
    ASSERT_TRUE(child.waitForFinished(int(limit.count()))) << "the keyring session did not finish";
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_NE(child.exitCode(), PrivateKeyringCommand::keyringDidNotStart) << "gnome-keyring-daemon did not start:\n"
                                                                           << qPrintable(output);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(output);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(output);
}

}  // namespace qm::test
