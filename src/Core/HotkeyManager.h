#pragma once

#include <functional>

#include <QObject>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
// With no way to grab keys yet, every registration reports that it did not happen.
class HotkeyManager : public QObject {
public:
    using QObject::QObject;
    std::function<void()> onActivate;
    std::function<void()> onVoiceRelease;
    std::function<void()> onScreenshot;
    bool registerHotkey(quint32 keyCode, quint32 modifiers) { (void)keyCode; (void)modifiers; return false; }
    bool registerScreenshot(quint32 keyCode, quint32 modifiers) { (void)keyCode; (void)modifiers; return false; }
};

}  // namespace qm
