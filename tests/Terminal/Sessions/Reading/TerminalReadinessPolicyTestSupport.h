#pragma once

#include <ostream>

#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

namespace qm {

inline void PrintTo(const TerminalActivitySignal& signal, std::ostream* out) {
    *out << debugDescription(signal).toStdString();
}

inline void PrintTo(const TerminalReadinessDecision& decision, std::ostream* out) {
    *out << debugDescription(decision).toStdString();
}

}  // namespace qm
