#include "Voice/Direct/DirectAppDelivery.h"

namespace qm {

DirectAppDelivery::DirectAppDelivery(DirectActionHost& host, DirectAppDeliverySession& session,
                                     OwnedComputerUseSteps& workflow)
    : m_host(host), m_session(session), m_workflow(workflow) {}

void DirectAppDelivery::maybeStart(const QString&) {}

}  // namespace qm
