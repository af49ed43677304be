#pragma once

#include <optional>
#include <variant>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QRect>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;
struct ToolkitServices;

// The window a request acts on, with its application.
struct TargetWindow {
    DesktopWindow window;
    RunningApplication application;
};

// Moving, resizing, minimising and maximising another application's window. Main thread.
class WindowTools {
public:
    // Where the visible area cannot be read.
    static constexpr QRect fallbackVisibleFrame{0, 0, 1440, 900};

    // `toolkit` outlives these tools.
    explicit WindowTools(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    // manage_window: minimize, unminimize, maximize, fullscreen, exit_fullscreen, the
    // four halves and center, each read back once.
    QCoro::Task<QJsonObject> manageWindow(QString action, std::optional<QString> appName,
                                          EffectCancellationTokenPtr token);
    // The named application's window, else the frontmost other application's; the
    // refusal text when there is none.
    std::variant<TargetWindow, QString> targetWindow(const std::optional<QString>& appName) const;

    // Each edge and the size within 3 pixels.
    static bool framesApproximatelyEqual(const QRect& a, const QRect& b);

private:
    DesktopToolkit& m_toolkit;
};

}  // namespace qm
