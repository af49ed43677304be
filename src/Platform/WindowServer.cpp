#include "Platform/WindowServer.h"

namespace qm {

WindowServer::~WindowServer() = default;

}  // namespace qm
