#include "Platform/DesktopOverlay.h"

namespace qm {

DesktopOverlay::~DesktopOverlay() = default;

}  // namespace qm
