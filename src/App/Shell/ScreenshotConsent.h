#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace qm {

class ErrorCenter;
class PortalScreenCapture;

// The way back from a "Deny" the desktop keeps for ever: when a screenshot is refused from
// that kept answer, a toast says so and offers to clear this application's own answer, which
// is cleared only on the user's click. Main thread only.
class ScreenshotConsent final : public QObject {
    Q_OBJECT

public:
    ScreenshotConsent(std::shared_ptr<PortalScreenCapture> capture, ErrorCenter& errors, QObject* parent = nullptr);

private:
    void offerToAskAgain();
    void askAgain();
    static QCoro::Task<> clear(QPointer<ScreenshotConsent> consent, std::shared_ptr<PortalScreenCapture> capture);

    std::shared_ptr<PortalScreenCapture> m_capture;
    ErrorCenter& m_errors;
    bool m_clearing = false;
};

}  // namespace qm
