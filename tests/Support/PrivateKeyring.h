#pragma once

#include <chrono>
#include <optional>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qm::test {

// Whether this process is the copy of a test executable that runs inside a private
// session bus with its own unlocked keyring.
bool insidePrivateKeyring();

// A command run inside a private session bus with its own unlocked keyring: dbus-run-session
// with `program` and `arguments`, in `environment`. It exits with `keyringDidNotStart` when
// gnome-keyring-daemon did not start, else as the command did.
struct PrivateKeyringCommand {
    static constexpr int keyringDidNotStart = 97;

    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};
// `command` (a program and its arguments) run that way, with `home` (a folder of the caller's,
// kept until the command ends) as its home and runtime folder; none when dbus-run-session or
// gnome-keyring-daemon is not installed. The command sees `insidePrivateKeyring()`.
std::optional<PrivateKeyringCommand> privateKeyringCommand(const QString& home, const QStringList& command);

// This program again inside a private session bus with its own keyring, its arguments passed
// on and its output forwarded; its exit code, or -1 when it could not be run that way.
int rerunInsidePrivateKeyring();

// Runs the current test again in a child under dbus-run-session, after starting
// gnome-keyring-daemon there with a fresh keyring in a temporary home, and records
// a failure unless it passed there. Both end with the session when the child exits.
// Use as the first line of a test: `if (!insidePrivateKeyring()) return runInPrivateKeyring();`
// `limit` bounds the child's whole run; `sanitizerOptions`, when given, are added to the
// child's ASAN_OPTIONS.
void runInPrivateKeyring(std::chrono::milliseconds limit = std::chrono::minutes(2),
                         const QString& sanitizerOptions = {});

}  // namespace qm::test
