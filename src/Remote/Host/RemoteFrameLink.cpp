#include "Remote/Host/RemoteFrameLink.h"

namespace qm {

RemoteFrameLink::~RemoteFrameLink() = default;

}  // namespace qm
