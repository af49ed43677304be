#pragma once

#include <QString>

namespace qm::ComputerControlActivationRecoveryPolicy {

// Rows, cells, tabs and outlines: pressing one navigates rather than acts. The role is
// an accessibility role or the driver's label for it, in any letter case.
bool isNavigationContainer(const QString& role);

}  // namespace qm::ComputerControlActivationRecoveryPolicy
