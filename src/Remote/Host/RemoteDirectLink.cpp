#include "Remote/Host/RemoteDirectLink.h"

namespace qm {

void RemoteDirectLink::sendFrame(const QByteArray& frame, std::function<void()> completion) {
    if (m_socket) {
        m_socket->sendBinaryMessage(frame);
        m_socket->flush();
    }
    if (completion) completion();
}

void RemoteDirectLink::close() {
    if (m_socket) m_socket->close();
}

}  // namespace qm
