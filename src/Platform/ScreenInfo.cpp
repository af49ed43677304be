#include "Platform/ScreenInfo.h"

namespace qm {

ScreenInfo::~ScreenInfo() = default;

}  // namespace qm
