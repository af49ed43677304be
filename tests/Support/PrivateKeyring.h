#pragma once

#include <chrono>

#include <QString>

namespace qm::test {

// Whether this process is the copy of a test executable that runs inside a private
// session bus with its own unlocked keyring.
bool insidePrivateKeyring();

// Runs the current test again in a child under dbus-run-session, after starting
// gnome-keyring-daemon there with a fresh keyring in a temporary home, and records
// a failure unless it passed there. Both end with the session when the child exits.
// Use as the first line of a test: `if (!insidePrivateKeyring()) return runInPrivateKeyring();`
// `limit` bounds the child's whole run; `sanitizerOptions`, when given, are added to the
// child's ASAN_OPTIONS.
void runInPrivateKeyring(std::chrono::milliseconds limit = std::chrono::minutes(2),
                         const QString& sanitizerOptions = {});

}  // namespace qm::test
