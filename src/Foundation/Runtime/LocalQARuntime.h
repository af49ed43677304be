#pragma once

#include <QStringList>

namespace qm::LocalQARuntime {

// An argument of two hyphens, a word and the ending "-harness" (e.g. "--ui-harness")
// marks a deterministic harness run.
bool isHarnessArgument(const QString& argument);
bool isDeterministicHarnessRun(const QStringList& arguments);

// Reads the process's launch arguments afresh on every call (executable included).
bool isDeterministicHarnessRun();

}  // namespace qm::LocalQARuntime
