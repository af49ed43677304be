#include "Orchestrator/Toolkit/WindowTools.h"

#include <cstdlib>

#include <QCoreApplication>

#include "Core/Execution/WorkerThread.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"

namespace qm {

namespace {

enum class WindowAction {
    minimize,
    unminimize,
    fullscreen,
    exitFullscreen,
    maximize,
    leftHalf,
    rightHalf,
    topHalf,
    bottomHalf,
    center
};

std::optional<WindowAction> windowAction(const QString& action) {
    static const QHash<QString, WindowAction> actions{
        {"minimize", WindowAction::minimize},      {"unminimize", WindowAction::unminimize},
        {"fullscreen", WindowAction::fullscreen},  {"exit_fullscreen", WindowAction::exitFullscreen},
        {"maximize", WindowAction::maximize},      {"left_half", WindowAction::leftHalf},
        {"right_half", WindowAction::rightHalf},   {"top_half", WindowAction::topHalf},
        {"bottom_half", WindowAction::bottomHalf}, {"center", WindowAction::center},
    };
    const auto found = actions.constFind(action);
    if (found == actions.cend()) return std::nullopt;
    return *found;
}

// The frame an arranging action asks for in the visible area; none for a state action.
std::optional<QRect> requestedFrame(WindowAction action, const QRect& visible, const std::optional<QSize>& current) {
    const int halfWidth = visible.width() / 2;
    const int halfHeight = visible.height() / 2;
    switch (action) {
    case WindowAction::maximize: return visible;
    case WindowAction::leftHalf: return QRect(visible.x(), visible.y(), halfWidth, visible.height());
    case WindowAction::rightHalf: return QRect(visible.x() + halfWidth, visible.y(), halfWidth, visible.height());
    case WindowAction::topHalf: return QRect(visible.x(), visible.y(), visible.width(), halfHeight);
    case WindowAction::bottomHalf: return QRect(visible.x(), visible.y() + halfHeight, visible.width(), halfHeight);
    case WindowAction::center: {
        const QSize size = current.value_or(QSize(int(visible.width() * 0.7), int(visible.height() * 0.75)));
        return QRect(visible.x() + (visible.width() - size.width()) / 2,
                     visible.y() + (visible.height() - size.height()) / 2, size.width(), size.height());
    }
    default: return std::nullopt;
    }
}

const QString waylandWindowsMessage = QStringLiteral(
    "This is a Wayland session: GNOME lets no application move, resize, minimize, maximize or raise another "
    "application's window. Tell the user to do it with the window's own title bar, or to run Quillmere in an X11 "
    "session for window arranging.");

bool displayUnavailable(DesktopError error) {
    return error == DesktopError::noDisplay || error == DesktopError::waylandSession;
}

}  // namespace

WindowTools::WindowTools(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

void WindowTools::install(ToolRouter& router) {
    // Without the desktop's windows the tool keeps answering that it is not available.
    if (!m_toolkit.desktop().windows) return;
    router.setHandler(ToolName::manageWindow,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          const QJsonValue action = args.value(QLatin1String("action"));
                          const QJsonValue app = args.value(QLatin1String("app"));
                          std::optional<QString> appName;
                          if (app.isString() && !app.toString().isEmpty()) appName = app.toString();
                          return manageWindow(action.isString() ? action.toString().toLower() : QString(),
                                              std::move(appName), std::move(token));
                      });
}

bool WindowTools::framesApproximatelyEqual(const QRect& a, const QRect& b) {
    return std::abs(a.x() - b.x()) <= 3 && std::abs(a.y() - b.y()) <= 3 && std::abs(a.width() - b.width()) <= 3 &&
           std::abs(a.height() - b.height()) <= 3;
}

std::variant<TargetWindow, QString> WindowTools::targetWindow(const std::optional<QString>& appName) const {
    const ToolkitServices& desktop = m_toolkit.desktop();
    std::optional<RunningApplication> application;
    if (appName && !appName->isEmpty()) {
        const ApplicationMatch match = ApplicationTools::matchingApp(desktop, *appName);
        if (match.kind == ApplicationMatch::Kind::ambiguous)
            return ApplicationTools::ambiguityMessage(*appName, match.applications);
        if (match.kind == ApplicationMatch::Kind::noMatch)
            return QStringLiteral("No running app matches %1.").arg(*appName);
        application = match.applications.first();
    } else {
        const qint64 own = QCoreApplication::applicationPid();
        std::optional<RunningApplication> front;
        if (desktop.running) {
            if (auto found = desktop.running->frontmostApplication(); found && *found) front = **found;
        }
        if (front && front->pid != own) {
            application = front;
        } else if (front && desktop.lastExternalApplicationPid) {
            if (const auto last = desktop.lastExternalApplicationPid()) {
                for (const RunningApplication& candidate : ApplicationTools::regularApplications(desktop))
                    if (candidate.pid == *last) application = candidate;
            }
        }
        if (!application) return QStringLiteral("No frontmost window found.");
    }
    const QString owner = !application->name.isEmpty() ? application->name
                          : appName                    ? *appName
                                                       : QStringLiteral("that app");
    const QString missing = QStringLiteral("No window found for %1.").arg(owner);
    if (!desktop.windows) return missing;
    const auto windows = desktop.windows->windows();
    if (!windows) return missing;
    // The focused window, else its front one on screen, else any of its windows.
    if (const auto active = desktop.windows->activeWindow();
        active && *active && (*active)->ownerPid == application->pid)
        return TargetWindow{**active, *application};
    std::optional<DesktopWindow> any;
    for (const DesktopWindow& window : *windows) {
        if (window.ownerPid != application->pid || window.layer != 0) continue;
        if (window.onScreen) return TargetWindow{window, *application};
        if (!any) any = window;
    }
    if (any) return TargetWindow{*any, *application};
    return missing;
}

QCoro::Task<QJsonObject> WindowTools::manageWindow(QString action, std::optional<QString> appName,
                                                   EffectCancellationTokenPtr token) {
    if (token && token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    const ToolkitServices& desktop = m_toolkit.desktop();
    auto windows = desktop.windows;
    if (!windows) co_return QJsonObject{{"error", DesktopToolkit::accessibilityOffMessage}};
    const auto area = windows->workArea();
    // Wayland keeps every window's place to the compositor: say so, rather than that a permission is off.
    if (!area && area.error() == DesktopError::waylandSession) co_return QJsonObject{{"error", waylandWindowsMessage}};
    if (!area && displayUnavailable(area.error()))
        co_return QJsonObject{{"error", DesktopToolkit::accessibilityOffMessage}};
    const QRect visible = area && area->isValid() ? *area : fallbackVisibleFrame;

    const auto target = targetWindow(appName);
    if (const QString* refusal = std::get_if<QString>(&target)) co_return QJsonObject{{"error", *refusal}};
    const TargetWindow& found = std::get<TargetWindow>(target);
    const QString label = ApplicationTools::canonicalAppLabel(appName, found.application);
    const std::optional<WindowAction> kind = windowAction(action);
    if (!kind) co_return QJsonObject{{"error", QStringLiteral("Unknown window action %1.").arg(action)}};

    const quint64 window = found.window.id;
    const qint64 pid = found.application.pid;
    auto running = desktop.running;
    struct Outcome {
        std::optional<bool> accepted;  // none: cancelled before the effect
        std::optional<WindowPlacement> readback;
        QRect requested;
    };
    const WindowAction what = *kind;
    // Named, not a temporary of the co_await: the compiler would destroy its captures twice.
    std::function<Outcome()> act = [=]() -> Outcome {
        Outcome result;
        std::optional<QSize> currentSize;
        if (const auto now = windows->placement(window)) currentSize = now->frame.size();
        const std::optional<QRect> frame = requestedFrame(what, visible, currentSize);
        if (frame) result.requested = *frame;
        const auto effect = [&]() -> bool {
            switch (what) {
            case WindowAction::minimize: return windows->setMinimized(window, true).has_value();
            case WindowAction::unminimize: {
                const bool set = windows->setMinimized(window, false).has_value();
                if (running) (void)running->activate(pid);
                return set;
            }
            case WindowAction::fullscreen: return windows->setFullscreen(window, true).has_value();
            case WindowAction::exitFullscreen: return windows->setFullscreen(window, false).has_value();
            default: return frame && windows->setFrame(window, *frame).has_value();
            }
        };
        result.accepted = token ? token->performIfActiveReturning(effect) : std::optional<bool>(effect());
        if (result.accepted && *result.accepted) {
            if (const auto now = windows->placement(window)) result.readback = *now;
        }
        return result;
    };
    const Outcome outcome = co_await WorkerThread::run(std::move(act));
    if (!outcome.accepted) co_return DesktopToolkit::cancelledBeforeEffect();
    const auto withAction = [&](QJsonObject result) {
        result.insert("action", action);
        result.insert("app", label);
        return result;
    };
    if (!*outcome.accepted) {
        co_return withAction(
            {{"status", "uncertain"},
             {"verified", false},
             {"partial_changes_possible", true},
             {"side_effect_may_have_started", true},
             {"note",
              "The app did not accept the complete window request. A partial frame or state change may still "
              "have occurred; inspect the window before retrying."}});
    }
    bool matches = false;
    if (outcome.readback) {
        switch (what) {
        case WindowAction::minimize: matches = outcome.readback->minimized; break;
        case WindowAction::unminimize: matches = !outcome.readback->minimized; break;
        case WindowAction::fullscreen: matches = outcome.readback->fullscreen; break;
        case WindowAction::exitFullscreen: matches = !outcome.readback->fullscreen; break;
        default: matches = framesApproximatelyEqual(outcome.readback->frame, outcome.requested);
        }
    }
    if (matches) co_return withAction({{"status", "succeeded"}, {"verified", true}});
    if (token && token->isCancelled())
        co_return withAction(
            DesktopToolkit::interruptedAfterMutation(QStringLiteral("The %1 window request").arg(action)));
    co_return withAction({{"status", "uncertain"},
                          {"verified", false},
                          {"note",
                           "The app accepted the window request, but its resulting state did not match on "
                           "readback."}});
}

}  // namespace qm
