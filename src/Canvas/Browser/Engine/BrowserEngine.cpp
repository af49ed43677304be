#include "Canvas/Browser/Engine/BrowserEngine.h"

namespace qm {

namespace {

BrowserEngine::Factory& engineFactory() {
    static BrowserEngine::Factory factory;
    return factory;
}

}  // namespace

const BrowserEngine::Factory& BrowserEngine::installedFactory() { return engineFactory(); }

void BrowserEngine::installFactory(Factory factory) { engineFactory() = std::move(factory); }

}  // namespace qm
