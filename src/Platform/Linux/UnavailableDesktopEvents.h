#pragma once

#include <QString>

#include "Platform/DesktopEvents.h"

namespace qm {

// Synthetic input needs the XTEST extension's client library, which this build
// does not link; every call says why nothing was sent (no display, a Wayland
// session, or no injection here).
class UnavailableDesktopEvents final : public DesktopEvents {
public:
    struct Environment {
        QString display;
        QString waylandDisplay;
        QString sessionType;

        static Environment fromProcess();
    };

    explicit UnavailableDesktopEvents(Environment environment = Environment::fromProcess());

    std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) override;
    std::expected<qsizetype, DesktopError> postText(const QString& text, qint64 expectedPid = 0) override;
    std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) override;
    std::expected<bool, DesktopError> modifiersHeld() override;
    std::expected<UserInteractionSnapshot, DesktopError> userInteraction() override;

private:
    DesktopError reason() const;

    Environment m_environment;
};

}  // namespace qm
