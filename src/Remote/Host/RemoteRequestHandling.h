#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>

#include "RemoteKit/Protocol/RemoteRequest.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class RemoteConnection;

// What the listener asks of the one object that answers phones. All three are called
// on the main thread; a connection's open comes before any of its requests.
class RemoteRequestHandling : public QObject {
public:
    using QObject::QObject;
    ~RemoteRequestHandling() override;

    virtual QCoro::Task<RemoteResponse> handle(RemoteRequest request, std::shared_ptr<RemoteConnection> connection) = 0;
    virtual void connectionDidOpen(const std::shared_ptr<RemoteConnection>& connection) = 0;
    virtual void connectionDidClose(const std::shared_ptr<RemoteConnection>& connection) = 0;
};

}  // namespace qm
