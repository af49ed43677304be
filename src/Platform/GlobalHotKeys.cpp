#include "Platform/GlobalHotKeys.h"

namespace qm {

GlobalHotKeys::~GlobalHotKeys() = default;

}  // namespace qm
