#pragma once

namespace qm {

// What the application knows of one privacy permission.
enum class PermissionStatus { granted, denied, notDetermined };

}  // namespace qm
