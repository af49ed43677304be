#pragma once

#include <QCoro/QCoroTask>

#include "Terminal/AgentAttentionEvent.h"

namespace qm {

class AppServices;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
namespace AgentAttentionJumpCoordinator {

inline QCoro::Task<bool> jump(AgentAttentionEvent event, AppServices& services) {
    (void)event;
    (void)services;
    co_return false;
}

}  // namespace AgentAttentionJumpCoordinator

}  // namespace qm
