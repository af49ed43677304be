#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace qm {

// The pairing code of the settings' phone section, served to QML as
// "image://remotePairing/<generation>": the source names only the invite's generation,
// so the link never stands in a URL, a log or a QML warning. A generation that is not
// the current one gets no image. Images are made on the main thread (the view loads
// them synchronously) and never kept.
class RemotePairingCodeProvider final : public QQuickImageProvider {
public:
    static constexpr const char* providerId = "remotePairing";
    // The link of the invite with this generation; none when that is not the current one.
    using LinkQuery = std::function<std::optional<QString>(quint64 generation)>;

    explicit RemotePairingCodeProvider(LinkQuery link);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The QR code of `text`'s UTF-8 bytes at correction level M, each module 8 by 8
    // pixels, black on white with no margin; a null image when no code holds it.
    static QImage qrImage(const QString& text);

private:
    LinkQuery m_link;
};

}  // namespace qm
