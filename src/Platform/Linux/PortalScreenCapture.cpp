#include "Platform/Linux/PortalScreenCapture.h"

#include <system_error>
#include <thread>

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QPromise>
#include <QUrl>
#include <QWindow>

#include "Foundation/Runtime/Logging.h"
#include "Platform/ImageCodec.h"
#include "Platform/Linux/DesktopPortal.h"
#include "Platform/Linux/PortalScreenshotFilePolicy.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPortalCapture, "capture")

namespace {

constexpr int kGroundingQuality = 80;

ScreenCaptureError callError(const QDBusError& error) {
    // No portal, or one without the interface: nothing on this desktop can take the picture.
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::UnknownInterface ||
        error.type() == QDBusError::UnknownMethod)
        return ScreenCaptureError::portalMissing;
    return ScreenCaptureError::noDisplay;
}

}  // namespace

PortalScreenCapture::PortalScreenCapture(QDBusConnection connection, std::function<QString()> capturesDirectory,
                                         std::shared_ptr<ImageCodec> images, WindowRenderer renderOwnWindow,
                                         PortalFolders portalFolders, QObject* parent)
    : QObject(parent),
      m_connection(std::move(connection)),
      m_capturesDirectory(std::move(capturesDirectory)),
      m_images(std::move(images)),
      m_renderOwnWindow(std::move(renderOwnWindow)),
      m_portalFolders(portalFolders ? std::move(portalFolders) : &PortalScreenshotFilePolicy::defaultFolders),
      m_store(m_connection) {}

QCoro::Task<bool> PortalScreenCapture::refusalKept() {
    const PortalPermissionStore store = m_store;
    for (const QString& app : PortalPermissionStore::ownAppIds()) {
        const auto held = co_await store.lookup(PortalPermissionStore::screenshotTable(),
                                                PortalPermissionStore::screenshotTable(), app);
        if (held && held->contains(QStringLiteral("no"))) co_return true;
    }
    co_return false;
}

QCoro::Task<std::expected<void, PortalPermissionStoreError>> PortalScreenCapture::forgetKeptRefusal() {
    const PortalPermissionStore store = m_store;
    for (const QString& app : PortalPermissionStore::ownAppIds()) {
        const auto held = co_await store.lookup(PortalPermissionStore::screenshotTable(),
                                                PortalPermissionStore::screenshotTable(), app);
        if (!held) co_return std::unexpected(held.error());
        // Only our own "no": an answer of another kind is the user's to keep.
        if (!held->contains(QStringLiteral("no"))) continue;
        const auto removed = co_await store.remove(PortalPermissionStore::screenshotTable(),
                                                   PortalPermissionStore::screenshotTable(), app);
        if (!removed) co_return removed;
    }
    co_return {};
}

void PortalScreenCapture::onResponse(uint code, const QVariantMap& results) {
    m_answer = Answer{code, results};
    Q_EMIT answered();
}

QCoro::Task<std::expected<QImage, ScreenCaptureError>> PortalScreenCapture::screenshot() {
    // One question at a time: the desktop shows one such dialog and refuses a second.
    if (!m_requestPath.isEmpty()) co_return std::unexpected(ScreenCaptureError::busy);
    if (!m_connection.isConnected()) co_return std::unexpected(ScreenCaptureError::portalMissing);
    QPointer<PortalScreenCapture> self(this);
    // What the desktop keeps from before tells a refusal without a dialog from the user's no
    // now. The capture counts as asked meanwhile, so a second one is refused as busy.
    m_requestPath = QStringLiteral("-");
    const bool keptBefore = co_await refusalKept();
    if (!self) co_return std::unexpected(ScreenCaptureError::noDisplay);
    const QString token = QStringLiteral("quillmere%1").arg(++m_requests);
    m_requestPath = DesktopPortal::requestPath(m_connection.baseService(), token);
    m_answer.reset();
    // The portal's picture is made after this.
    const timespec asked = PortalScreenshotFilePolicy::fileClockNow();
    const auto listen = [&](const QString& path) {
        return m_connection.connect(DesktopPortal::service(), path, DesktopPortal::requestInterface(),
                                    QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    };
    const auto stopListening = [&] {
        m_connection.disconnect(DesktopPortal::service(), m_requestPath, DesktopPortal::requestInterface(),
                                QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        m_requestPath.clear();
    };
    listen(m_requestPath);

    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::service(), DesktopPortal::path(),
                                                       QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    QDBusPendingCallWatcher watcher(m_connection.asyncCall(call, DesktopPortal::requestTimeoutMs));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (!self) co_return std::unexpected(ScreenCaptureError::noDisplay);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        stopListening();
        qCWarning(lcPortalCapture, "event=portal_screenshot_failed error=%s", qPrintable(reply.errorName()));
        co_return std::unexpected(callError(QDBusError(reply)));
    }
    // A portal older than request tokens answers on a path of its own.
    const QString given = reply.arguments().first().value<QDBusObjectPath>().path();
    if (!given.isEmpty() && given != m_requestPath) {
        stopListening();
        m_requestPath = given;
        listen(m_requestPath);
    }
    if (!m_answer) {
        const auto heard = co_await qCoro(this, &PortalScreenCapture::answered, answerLimit);
        if (!self) co_return std::unexpected(ScreenCaptureError::noDisplay);
        if (!heard) {
            // Nobody answered the desktop's question: take it back.
            m_connection.call(
                QDBusMessage::createMethodCall(DesktopPortal::service(), m_requestPath,
                                               DesktopPortal::requestInterface(), QStringLiteral("Close")),
                QDBus::NoBlock);
            stopListening();
            co_return std::unexpected(ScreenCaptureError::notAnswered);
        }
    }
    stopListening();
    const Answer answer = *std::exchange(m_answer, std::nullopt);
    // 1: the user said no in the desktop's dialog; 2: the desktop refused, as it does once
    // the user has said no before.
    if (answer.code != 0) {
        qCInfo(lcPortalCapture, "event=portal_screenshot_declined code=%u kept=%d", answer.code, keptBefore ? 1 : 0);
        if (!keptBefore) co_return std::unexpected(ScreenCaptureError::declined);
        Q_EMIT refusedEarlier();
        co_return std::unexpected(ScreenCaptureError::refusedEarlier);
    }
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) co_return std::unexpected(ScreenCaptureError::renderFailed);
    auto image = co_await takeFile(uri.toLocalFile(), asked);
    if (!self) co_return std::unexpected(ScreenCaptureError::noDisplay);
    if (!image) qCWarning(lcPortalCapture, "event=portal_screenshot_unread error=%d", static_cast<int>(image.error()));
    co_return image;
}

QCoro::Task<std::expected<QImage, ScreenCaptureError>> PortalScreenCapture::takeFile(QString path, timespec notBefore) {
    using Taken = std::expected<QImage, ScreenCaptureError>;
    // The thread holds only the promise, so a capture gone meanwhile is never touched.
    auto promise = std::make_shared<QPromise<Taken>>();
    QFuture<Taken> future = promise->future();
    promise->start();
    try {
        std::thread([promise, path = std::move(path), folders = m_portalFolders(), notBefore, images = m_images] {
            promise->addResult(PortalScreenshotFilePolicy::take(path, folders, notBefore, *images));
            promise->finish();
        }).detach();
    } catch (const std::system_error&) {
        co_return std::unexpected(ScreenCaptureError::renderFailed);
    }
    QFutureWatcher<Taken> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<Taken>::finished, fileLimit);
        if (!finished) co_return std::unexpected(ScreenCaptureError::renderFailed);
    }
    co_return future.result();
}

QCoro::Task<std::expected<QString, ScreenCaptureError>> PortalScreenCapture::captureMainDisplay() {
    const auto image = co_await screenshot();
    if (!image) co_return std::unexpected(image.error());
    co_return savePrivatePng(*image, m_capturesDirectory(), QStringLiteral("screen"));
}

QCoro::Task<std::expected<QString, ScreenCaptureError>> PortalScreenCapture::captureOwnWindow(QWindow* window) {
    if (!window || !window->isVisible()) co_return std::unexpected(ScreenCaptureError::noWindow);
    const QImage image = m_renderOwnWindow ? m_renderOwnWindow(window) : QImage();
    co_return savePrivatePng(image, m_capturesDirectory(), QStringLiteral("canvas"));
}

QCoro::Task<std::expected<ScreenCapture::GroundingFrame, ScreenCaptureError>>
PortalScreenCapture::captureGroundingFrame(std::optional<QRect>, std::optional<qint64>, int maxWidth) {
    const auto image = co_await screenshot();
    if (!image) co_return std::unexpected(image.error());
    GroundingFrame frame;
    frame.displayFrame = image->rect();
    auto jpeg = m_images->encodeJpeg(*image, maxWidth, kGroundingQuality);
    if (!jpeg) co_return std::unexpected(ScreenCaptureError::renderFailed);
    frame.jpeg = std::move(*jpeg);
    co_return frame;
}

}  // namespace qm
