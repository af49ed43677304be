#pragma once

#include <optional>

#include <QString>

namespace qm {

class ErrorCenter;
class ReportCenter;

// What a launch tells about itself: whether the previous run crashed, and the
// launch event with, after a crash, the offer to send a report. Main thread only.
namespace LaunchReport {

// The diagnostic details of the previous run when it crashed. Read before this
// run's crash detection starts, which `installCrashReporter` asks for.
std::optional<QString> detectPreviousCrash(const QString& supportDirectory, bool installCrashReporter);

// Counts the launch; after a crash, a toast whose button opens a crash report
// seeded with the details.
void report(const std::optional<QString>& previousCrash, ErrorCenter& errors, ReportCenter& reports);

}  // namespace LaunchReport

}  // namespace qm
