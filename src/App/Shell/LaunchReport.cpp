#include "App/Shell/LaunchReport.h"

#include <chrono>

#include <QPointer>

#include "Core/AppShell/CrashReporter.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Stores/Analytics.h"
#include "Foundation/Runtime/LogRedaction.h"

namespace qm::LaunchReport {

using namespace std::chrono_literals;

namespace {

constexpr char kCrashDescriptionPrefix[] =
    "What were you doing when it crashed?\n\n\n———\nDiagnostic details (auto-attached):\n";

}  // namespace

std::optional<QString> detectPreviousCrash(const QString& supportDirectory, bool installCrashReporter) {
    std::optional<QString> previousCrash = CrashReporter::consumePreviousCrash(supportDirectory);
    if (installCrashReporter) CrashReporter::install(supportDirectory);
    return previousCrash;
}

void report(const std::optional<QString>& previousCrash, ErrorCenter& errors, ReportCenter& reports,
            const QStringList& secrets) {
    Analytics::track(QStringLiteral("app_launch"));
    if (!previousCrash) return;
    Analytics::track(QStringLiteral("crash_detected"));
    // A build with no report service saves the report as a file: the toast says which it does.
    const bool sends = reports.canSend();
    Toast toast = Toast::make(ToastStyle::warning, QStringLiteral("Quillmere quit unexpectedly"),
                              sends ? QStringLiteral("Sorry about that. Sending a quick report helps us fix it.")
                                    : QStringLiteral("Sorry about that. A report saved as a file, to attach where "
                                                     "you tell us, helps us fix it."));
    toast.actionLabel = sends ? QStringLiteral("Send report") : QStringLiteral("Save report");
    // The stack names the program's path, and a reason may quote anything: the user reads
    // and sends this text, so it carries no more of the machine than the log would.
    toast.action = [reports = QPointer<ReportCenter>(&reports),
                    details = LogRedaction::redacted(*previousCrash, secrets)] {
        if (reports) reports->present(ReportKind::crash, QString::fromUtf8(kCrashDescriptionPrefix) + details);
    };
    errors.post(std::move(toast), 14s);
}

}  // namespace qm::LaunchReport
