#include "App/Canvas/CanvasCaptures.h"

#include <chrono>

#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>

#include "App/Shell/ScreenshotConsent.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Platform/Linux/PortalScreenCapture.h"
#include "Platform/ScreenCapture.h"
#include "Platform/SystemPermissions.h"

namespace qm {

using namespace std::chrono_literals;

namespace {

// The Quick window the canvas draws in: the focused one, else the first visible one.
QQuickWindow* canvasWindow() {
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) return quick;
    }
    return nullptr;
}

}  // namespace

CanvasCaptures::CanvasCaptures(Collaborators collaborators, QObject* parent)
    : QObject(parent), m_collaborators(std::move(collaborators)) {
    // A Wayland session's screenshots are the portal's, and a "Deny" it keeps has a way back.
    if (auto portal = std::dynamic_pointer_cast<PortalScreenCapture>(m_collaborators.capture);
        portal && m_collaborators.errors)
        new ScreenshotConsent(std::move(portal), *m_collaborators.errors, m_collaborators.permissions, this);
}

QString CanvasCaptures::capturedImageHint() {
    return QStringLiteral("Click the thumbnail to annotate, or drag it onto an agent.");
}

QCoro::Task<void> CanvasCaptures::add(QPointer<CanvasCaptures> self,
                                      QCoro::Task<std::expected<QString, ScreenCaptureError>> capture, QString title) {
    auto result = co_await capture;
    if (!self) co_return;
    ErrorCenter& errors = *self->m_collaborators.errors;
    if (!result) {
        errors.post(Toast::make(ToastStyle::error, title + QStringLiteral(" failed"), describe(result.error())), 9s);
        co_return;
    }
    self->m_collaborators.capture->playShutterSound();
    if (self->m_collaborators.addToCanvas(*result, title))
        errors.post(Toast::make(ToastStyle::info, title + QStringLiteral(" ready"), capturedImageHint()), 6s);
}

void CanvasCaptures::captureScreenshotToCanvas() {
    PermissionsManager& permissions = *m_collaborators.permissions;
    permissions.refresh();
    if (permissions.isGranted(PermissionKind::screenRecording)) {
        add(QPointer<CanvasCaptures>(this), m_collaborators.capture->captureMainDisplay(),
            QStringLiteral("Screenshot"));
        return;
    }
    m_collaborators.errors->permissionNeeded(PermissionKind::screenRecording);
    SystemPermissions& system = *m_collaborators.systemPermissions;
    if (!system.screenCapturePreflight() && !system.requestScreenCaptureAccess())
        permissions.openSystemSettings(PermissionKind::screenRecording);
    permissions.refresh();
}

void CanvasCaptures::captureCanvasSnapshot() {
    QQuickWindow* window = canvasWindow();
    if (!window) return;
    add(QPointer<CanvasCaptures>(this), m_collaborators.capture->captureOwnWindow(window),
        QStringLiteral("Canvas capture"));
}

void CanvasCaptures::importScreenshot(const QString& filePath) {
    if (!m_collaborators.settings->autoImportScreenshots() || m_collaborators.state->phase() != AppPhase::ready) return;
    if (!m_collaborators.addToCanvas(filePath, QFileInfo(filePath).fileName())) return;
    m_collaborators.errors->post(
        Toast::make(ToastStyle::info, QStringLiteral("Screenshot added to canvas"), capturedImageHint()), 6s);
}

}  // namespace qm
