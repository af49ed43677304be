#include "Voice/Direct/DirectTerminalPrompt.h"

namespace qm::DirectTerminalPrompt {

void maybeStart(DirectActionHost&, const QString&) {}

}  // namespace qm::DirectTerminalPrompt
