#pragma once

#include <chrono>

#include <QList>
#include <QObject>

#include "Core/Toast.h"

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
// It keeps what was posted, at most four, the oldest giving way.
class ErrorCenter : public QObject {
public:
    using QObject::QObject;
    void post(Toast toast, std::chrono::milliseconds autoDismiss) {
        (void)autoDismiss;
        toasts_.append(std::move(toast));
        while (toasts_.size() > 4) toasts_.removeFirst();
    }
    const QList<Toast>& toasts() const { return toasts_; }

private:
    QList<Toast> toasts_;
};

}  // namespace qm
