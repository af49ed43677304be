#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace qm {

class ErrorCenter;
class PermissionsManager;
class PortalScreenCapture;

// The way back from a "Deny" the desktop keeps for ever: when a screenshot is refused from
// that kept answer, a toast says so and offers to clear this application's own answer, which
// is cleared only on the user's click. The kept answer is read again on each permissions
// refresh, so the permission texts tell it. Main thread only.
class ScreenshotConsent final : public QObject {
    Q_OBJECT

public:
    // `permissions` may be null; it outlives the consent.
    ScreenshotConsent(std::shared_ptr<PortalScreenCapture> capture, ErrorCenter& errors,
                      PermissionsManager* permissions = nullptr, QObject* parent = nullptr);
    ~ScreenshotConsent() override;

private:
    void offerToAskAgain();
    void askAgain();
    static QCoro::Task<> clear(QPointer<ScreenshotConsent> consent, std::shared_ptr<PortalScreenCapture> capture);
    void readKeptAnswer();
    static QCoro::Task<> read(QPointer<ScreenshotConsent> consent, std::shared_ptr<PortalScreenCapture> capture);
    void note(bool refused);

    std::shared_ptr<PortalScreenCapture> m_capture;
    ErrorCenter& m_errors;
    QPointer<PermissionsManager> m_permissions;
    bool m_clearing = false;
    bool m_reading = false;
    // A refresh that came while the store was being read: read once more after.
    bool m_readAgain = false;
};

}  // namespace qm
