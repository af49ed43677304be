#include "RemoteKit/Transports/RemoteWakeups.h"

#include <utility>

namespace qm {

void RemoteWakeups::wakeAll() {
    for (const std::coroutine_handle<> waiting : std::exchange(m_waiting, {}))
        QMetaObject::invokeMethod(&m_context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

}  // namespace qm
