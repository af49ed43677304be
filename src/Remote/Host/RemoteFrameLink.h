#pragma once

#include <functional>

#include <QByteArray>

// The transport behind one phone connection: a local web socket or a relay link.
// Called on the listener's queue only.
namespace qm {

class RemoteFrameLink {
public:
    virtual ~RemoteFrameLink();

    // Hands one frame on; `completion`, when set, runs once the transport took it
    // (or gave it up).
    virtual void sendFrame(const QByteArray& frame, std::function<void()> completion) = 0;
    // Ends the link; its owner then reports it closed to the listener.
    virtual void close() = 0;
    // Frames queued and not yet handed on; optional pushes wait while it is high.
    virtual int backlog() const = 0;
};

}  // namespace qm
