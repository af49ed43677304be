#pragma once

#include <QByteArray>

namespace qm {

struct VtModes;
struct VtMouseEvent;

namespace VtMouseReportPolicy {

// The bytes that report `event` under the mouse modes on a screen of
// `columns` by `rows`; empty when the program did not ask for this kind of
// event or the cell cannot be written in the current encoding.
QByteArray report(const VtMouseEvent& event, const VtModes& modes, int columns, int rows);

}  // namespace VtMouseReportPolicy

}  // namespace qm
