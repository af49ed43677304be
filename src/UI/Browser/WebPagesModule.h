#pragma once

#include <QString>

#include "Canvas/Browser/Engine/BrowserEngine.h"

class QQmlEngine;

namespace qm::WebPagesModule {

// The module holding the browser engine, which costs the process its weight only once
// loaded: its one entry fills `factory` with one that makes pages in `engine`.
using Entry = void (*)(QQmlEngine* engine, BrowserEngine::Factory* factory);
inline constexpr char kEntryName[] = "qm_web_pages_factory";

// Where an installed tree keeps the module: lib/quillmere beside the program's folder.
QString defaultPath();

// New cards' engines in `engine`, from the module at `path`, loaded when the first card asks
// for one. Should it not load, no card gets an engine and each says why. Main thread.
BrowserEngine::Factory factory(QQmlEngine& engine, QString path = defaultPath());

}  // namespace qm::WebPagesModule
