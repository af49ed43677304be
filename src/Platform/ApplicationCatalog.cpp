#include "Platform/ApplicationCatalog.h"

namespace qm {

ApplicationCatalog::~ApplicationCatalog() = default;

}  // namespace qm
