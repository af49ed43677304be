#pragma once

#include <functional>
#include <memory>

#include <QObject>

class QQuickWindow;

namespace qm {

class AppServices;

// Finishes the launch once (services booted, then the main window) and forwards
// termination to the services.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using ServicesProvider = std::function<AppServices&()>;

    explicit AppDelegate(ServicesProvider services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Shuts the services down if they were booted; a second call does nothing, so
    // the signal fallback and the normal quit path never run shutdown twice.
    void applicationWillTerminate();
    void bringToFront();

    bool didBootstrapServices() const { return didBootstrapServices_; }
    QQuickWindow* window() const { return window_.get(); }

private:
    void finishMainLaunch();
    void openMainWindow();

    ServicesProvider services_;
    std::unique_ptr<QQuickWindow> window_;
    bool didBootstrapServices_ = false;
    bool didFinishMainLaunch_ = false;
    bool didShutDownServices_ = false;
};

}  // namespace qm
