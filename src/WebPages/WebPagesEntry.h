#pragma once

#include "Canvas/Browser/Engine/BrowserEngine.h"

class QQmlEngine;

// What the application's loader resolves by name once it has loaded this module.
extern "C" void qm_web_pages_factory(QQmlEngine* engine, qm::BrowserEngine::Factory* factory);
