#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>

namespace qm {

// Runs an asynchronous permission step before recognition starts and applies its
// outcome only when no newer start or cancel came in between. Main thread.
class SpeechStartupCoordinator : public QObject {
public:
    using Authorize = std::function<QCoro::Task<bool>()>;

    using QObject::QObject;
    ~SpeechStartupCoordinator() override;

    // Returns at once; `apply` runs at most once, on the main thread.
    void start(Authorize authorize, std::function<bool()> isCurrent, std::function<void(bool)> apply);
    void cancel();
    bool isPending() const { return m_pending; }

private:
    std::uint64_t m_generation = 0;
    bool m_pending = false;
};

}  // namespace qm
