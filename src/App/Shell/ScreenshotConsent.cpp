#include "App/Shell/ScreenshotConsent.h"

#include <utility>

#include "Core/AppShell/PermissionsManager.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/Linux/PortalScreenCapture.h"

namespace qm {

QM_LOGGING_CATEGORY(lcScreenshotConsent, "screenshot-consent")

using namespace std::chrono_literals;

ScreenshotConsent::ScreenshotConsent(std::shared_ptr<PortalScreenCapture> capture, ErrorCenter& errors,
                                     PermissionsManager* permissions, QObject* parent)
    : QObject(parent), m_capture(std::move(capture)), m_errors(errors), m_permissions(permissions) {
    if (!m_capture) return;
    connect(m_capture.get(), &PortalScreenCapture::refusedEarlier, this, [this] {
        note(true);
        offerToAskAgain();
    });
    if (!m_permissions) return;
    connect(m_permissions, &PermissionsManager::refreshed, this, &ScreenshotConsent::readKeptAnswer);
    m_permissions->setScreenshotRefusalClearer([self = QPointer<ScreenshotConsent>(this)] {
        if (self) self->askAgain();
    });
    readKeptAnswer();
}

ScreenshotConsent::~ScreenshotConsent() {
    if (m_permissions) m_permissions->setScreenshotRefusalClearer({});
}

void ScreenshotConsent::note(bool refused) {
    if (m_permissions) m_permissions->noteScreenshotsRefusedByDesktop(refused);
}

void ScreenshotConsent::readKeptAnswer() {
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    read(this, m_capture);
}

QCoro::Task<> ScreenshotConsent::read(QPointer<ScreenshotConsent> self, std::shared_ptr<PortalScreenCapture> capture) {
    const bool refused = co_await capture->refusalKept();
    if (!self) co_return;
    self->m_reading = false;
    self->note(refused);
    if (std::exchange(self->m_readAgain, false)) self->readKeptAnswer();
}

void ScreenshotConsent::offerToAskAgain() {
    Toast offer = Toast::make(ToastStyle::warning, QStringLiteral("Screenshots are refused without asking"),
                              QStringLiteral("The desktop keeps an earlier \"Deny\" for Quillmere, and GNOME Settings "
                                             "can't change it. Clear that answer so the desktop asks again? Apps "
                                             "not installed from Flatpak share it."));
    offer.actionLabel = QStringLiteral("Ask Again Next Time");
    offer.action = [self = QPointer<ScreenshotConsent>(this)] {
        if (self) self->askAgain();
    };
    m_errors.post(std::move(offer), 30s);
}

void ScreenshotConsent::askAgain() {
    if (m_clearing || !m_capture) return;
    m_clearing = true;
    qCInfo(lcScreenshotConsent, "event=screenshot_answer_clear_requested");
    clear(this, m_capture);
}

QCoro::Task<> ScreenshotConsent::clear(QPointer<ScreenshotConsent> self, std::shared_ptr<PortalScreenCapture> capture) {
    const auto cleared = co_await capture->forgetKeptRefusal();
    if (!self) co_return;
    self->m_clearing = false;
    qCInfo(lcScreenshotConsent, "event=screenshot_answer_cleared ok=%d", cleared ? 1 : 0);
    if (cleared) self->note(false);
    if (cleared)
        self->m_errors.post(Toast::make(ToastStyle::success, QStringLiteral("The desktop will ask again"),
                                        QStringLiteral("Its earlier \"Deny\" is cleared: the next screenshot "
                                                       "shows the desktop's question.")),
                            6s);
    else
        self->m_errors.post(Toast::make(ToastStyle::warning, QStringLiteral("The earlier answer is still kept"),
                                        describe(cleared.error())),
                            9s);
}

}  // namespace qm
