#include "Voice/Speech/SpeechStartupCoordinator.h"

#include <QPointer>

namespace qm {

namespace {

QCoro::Task<> runStartup(QPointer<SpeechStartupCoordinator> coordinator, std::function<bool()> alive,
                         SpeechStartupCoordinator::Authorize authorize, std::function<bool()> isCurrent,
                         std::function<void(bool)> apply, std::function<void()> finish) {
    const bool granted = co_await authorize();
    if (!coordinator || !alive() || !isCurrent()) co_return;
    finish();
    apply(granted);
}

}  // namespace

SpeechStartupCoordinator::~SpeechStartupCoordinator() { cancel(); }

void SpeechStartupCoordinator::start(Authorize authorize, std::function<bool()> isCurrent,
                                     std::function<void(bool)> apply) {
    cancel();
    const std::uint64_t generation = m_generation;
    m_pending = true;
    QPointer<SpeechStartupCoordinator> self(this);
    // A superseded start (newer generation, or a cancel) never applies; its task
    // only finishes its await and ends.
    runStartup(
        self, [self, generation] { return self && self->m_generation == generation; }, std::move(authorize),
        std::move(isCurrent), std::move(apply), [self] { self->m_pending = false; });
}

void SpeechStartupCoordinator::cancel() {
    ++m_generation;
    m_pending = false;
}

}  // namespace qm
