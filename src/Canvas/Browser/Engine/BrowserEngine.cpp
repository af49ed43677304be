#include "Canvas/Browser/Engine/BrowserEngine.h"

namespace qm {

namespace {

BrowserEngine::Factory& engineFactory() {
    static BrowserEngine::Factory factory;
    return factory;
}

std::optional<QString>& engineUnavailableReason() {
    static std::optional<QString> reason;
    return reason;
}

}  // namespace

const BrowserEngine::Factory& BrowserEngine::installedFactory() { return engineFactory(); }

void BrowserEngine::installFactory(Factory factory) {
    engineFactory() = std::move(factory);
    engineUnavailableReason().reset();
}

void BrowserEngine::installUnavailable(QString reason) {
    engineFactory() = {};
    engineUnavailableReason() = std::move(reason);
}

void BrowserEngine::noteUnavailable(QString reason) { engineUnavailableReason() = std::move(reason); }

const std::optional<QString>& BrowserEngine::unavailableReason() { return engineUnavailableReason(); }

}  // namespace qm
