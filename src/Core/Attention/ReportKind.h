#pragma once

#include <array>
#include <optional>

#include <QString>

namespace qm {

// What a report is about; its raw value is the report's "type" on the wire.
enum class ReportKind { bug, feedback, crash };

inline constexpr std::array<ReportKind, 3> kAllReportKinds{ReportKind::bug, ReportKind::feedback, ReportKind::crash};

QString rawValue(ReportKind kind);
std::optional<ReportKind> reportKindFromRawValue(const QString& raw);

}  // namespace qm
