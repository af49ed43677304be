#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// Notices at start-up that the previous run ended without a clean exit. Two
// files in the support folder carry that across runs: a marker that exists
// while a run is in progress, and a short log written when the run is ended
// by an uncaught exception or a fatal signal.
namespace qm::CrashReporter {

inline constexpr char kMarkerFileName[] = "session.running";
inline constexpr char kLogFileName[] = "last-exception.log";
// The result for a run that did not exit cleanly and left no details.
inline constexpr char kNoDetailText[] =
    "Quillmere quit unexpectedly. No exception detail was captured (likely a signal or force-quit).";
// How many call-stack lines a log keeps.
inline constexpr int kMaxStackLines = 24;

// The previous run's result, consumed: nothing after a clean exit or on a first
// start, the log text after a crash that wrote one, kNoDetailText otherwise.
// Both files are removed, so a crash is reported once. Call before install().
std::optional<QString> consumePreviousCrash(const QString& supportDirectory);

// Starts this run: creates the marker (mode 0600) and installs the handlers
// that write the log when the process dies of an uncaught exception (through
// std::terminate) or of SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT. The
// signal then takes its default action. Failures are ignored. Call once, on
// the main thread, early in start-up.
void install(const QString& supportDirectory);

// Removes the marker during the orderly shutdown; a failure is ignored.
void markCleanExit(const QString& supportDirectory);

// The log text: "<name>: <reason or (no reason)>", a blank line, then the first
// kMaxStackLines stack entries, one a line, with no final line break.
QString exceptionLog(const QString& name, const QString& reason, const QStringList& stackSymbols);

}  // namespace qm::CrashReporter
