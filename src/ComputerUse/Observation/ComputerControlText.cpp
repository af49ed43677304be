#include "ComputerUse/Observation/ComputerControlText.h"

#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm::ComputerControlText {

QString sanitizedText(const QString& text) { return ComputerUseDriver::sanitizedText(text); }

QString normalizedIdentity(const QString& text) { return ComputerUseDriver::normalizedIdentity(text); }

}  // namespace qm::ComputerControlText
