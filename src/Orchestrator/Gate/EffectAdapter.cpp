#include "Orchestrator/Gate/EffectAdapter.h"

#include <memory>

#include "Foundation/Runtime/Clock.h"

namespace qm::EffectAdapter {

namespace {

// The watcher's timer chain. Timers hold it weakly, so one that fires after the
// run ended finds nothing and re-arms nothing.
struct Watcher : std::enable_shared_from_this<Watcher> {
    Clock* clock = nullptr;
    std::function<bool()> shouldCancel;
    EffectCancellationTokenPtr token;
    TimerId timer = 0;
    bool stopped = false;

    void arm() {
        if (stopped || token->isCancelled()) return;
        std::weak_ptr<Watcher> weak = weak_from_this();
        timer = clock->schedule(watchInterval, [weak] {
            if (auto watcher = weak.lock()) watcher->look();
        });
    }

    void look() {
        timer = 0;
        if (stopped || token->isCancelled()) return;
        if (shouldCancel()) {
            token->cancel();
            return;
        }
        arm();
    }

    void stop() {
        stopped = true;
        if (timer != 0) clock->cancel(timer);
        timer = 0;
    }
};

// Lives in the run's frame: however it ends, the watcher stops; a handler that threw
// leaves its token cancelled, so nothing it handed on commits later.
struct RunGuard {
    explicit RunGuard(std::shared_ptr<Watcher> running) : watcher(std::move(running)) {}
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard() {
        watcher->stop();
        if (!finished) watcher->token->cancel();
    }

    std::shared_ptr<Watcher> watcher;
    bool finished = false;
};

}  // namespace

QCoro::Task<QJsonObject> run(Clock& clock, std::function<bool()> shouldCancel, Handler handler) {
    auto token = std::make_shared<EffectCancellationToken>();
    if (shouldCancel && shouldCancel()) token->cancel();
    auto watcher = std::make_shared<Watcher>();
    watcher->clock = &clock;
    watcher->token = token;
    watcher->shouldCancel = std::move(shouldCancel);
    RunGuard guard{watcher};
    if (watcher->shouldCancel) watcher->arm();
    QJsonObject result = co_await handler(token);
    guard.finished = true;
    co_return result;
}

}  // namespace qm::EffectAdapter
