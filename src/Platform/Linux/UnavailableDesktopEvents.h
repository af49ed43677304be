#pragma once

#include <QString>

#include "Platform/DesktopEvents.h"

namespace qm {

// Where synthetic input cannot be sent: every call says why nothing was sent (no
// display, a Wayland session, or a display without the XTEST extension).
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
    std::expected<PointerDelivery, DesktopError> postPointerMove(QPoint point, qint64 pid) override;
    std::expected<PointerDelivery, DesktopError> postButtonDown(QPoint point, PointerButton button,
                                                                qint64 pid) override;
    std::expected<void, DesktopError> postButtonUp(QPoint point, PointerButton button) override;
    std::expected<PointerDelivery, DesktopError> postScrollWheel(QPoint point, int verticalLines, int horizontalLines,
                                                                 qint64 pid) override;
    std::expected<void, DesktopError> warpPointer(QPoint point) override;

private:
    DesktopError reason() const;

    Environment m_environment;
};

}  // namespace qm
