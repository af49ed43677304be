#include "App/AppDelegate.h"

#include <QColor>
#include <QQuickWindow>

#include "App/AppServices.h"

namespace qm {

AppDelegate::AppDelegate(ServicesProvider services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    // Linux installs never relocate themselves, so there is no move offer first.
    finishMainLaunch();
}

void AppDelegate::finishMainLaunch() {
    if (didFinishMainLaunch_) return;
    didFinishMainLaunch_ = true;
    services_().bootstrap();
    didBootstrapServices_ = true;
    openMainWindow();
}

void AppDelegate::openMainWindow() {
    window_ = std::make_unique<QQuickWindow>();
    window_->setTitle(QStringLiteral("Quillmere"));
    window_->resize(1440, 900);
    window_->setMinimumSize(QSize(980, 640));
    window_->setColor(QColor::fromRgbF(0.03f, 0.07f, 0.1f, 1.0f));
    window_->show();
    bringToFront();
}

void AppDelegate::bringToFront() {
    if (!window_) return;
    if (window_->visibility() == QWindow::Minimized) window_->showNormal();
    window_->raise();
    window_->requestActivate();
}

void AppDelegate::applicationWillTerminate() {
    if (!didBootstrapServices_ || didShutDownServices_) return;
    didShutDownServices_ = true;
    services_().shutdown();
}

}  // namespace qm
