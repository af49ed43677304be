#include "Platform/DesktopNotifications.h"

namespace qm {

DesktopNotifications::~DesktopNotifications() = default;

}  // namespace qm
