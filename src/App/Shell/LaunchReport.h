#pragma once

#include <optional>

#include <QString>
#include <QStringList>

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
// seeded with the details, redacted as the log is: the home folder as "~", none of
// `secrets` (the API key) nor anything spelled like a key.
void report(const std::optional<QString>& previousCrash, ErrorCenter& errors, ReportCenter& reports,
            const QStringList& secrets = {});

}  // namespace LaunchReport

}  // namespace qm
