#include "Platform/RunningApplications.h"

namespace qm {

RunningApplications::~RunningApplications() = default;

}  // namespace qm
