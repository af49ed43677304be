#include "Remote/Host/RemoteRequestHandling.h"

namespace qm {

RemoteRequestHandling::~RemoteRequestHandling() = default;

}  // namespace qm
