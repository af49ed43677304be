#include "UI/Settings/RemotePairingCodeProvider.h"

#include <cstring>
#include <memory>

#include <qrencode.h>

namespace qm {

namespace {

constexpr int kPairingModuleScale = 8;
// Grey levels, not colours: a code is dark modules on a light ground whatever the theme.
constexpr uchar kPairingDark = 0;
constexpr uchar kPairingLight = 255;

struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

RemotePairingCodeProvider::RemotePairingCodeProvider(LinkQuery link)
    : QQuickImageProvider(QQuickImageProvider::Image), m_link(std::move(link)) {}

QImage RemotePairingCodeProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    Q_UNUSED(requestedSize);
    bool isNumber = false;
    const quint64 generation = id.toULongLong(&isNumber);
    QImage image;
    if (isNumber && m_link) {
        if (const std::optional<QString> link = m_link(generation)) image = qrImage(*link);
    }
    if (size) *size = image.size();
    return image;
}

QImage RemotePairingCodeProvider::qrImage(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return {};
    // Eight-bit mode: the link's bytes exactly, whatever characters it holds.
    const std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return {};
    const int modules = code->width;
    QImage image(modules * kPairingModuleScale, modules * kPairingModuleScale, QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    image.fill(uint(kPairingLight));
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The low bit of each module says dark.
            if ((code->data[y * modules + x] & 1) == 0) continue;
            for (int dy = 0; dy < kPairingModuleScale; ++dy) {
                uchar* line = image.scanLine(y * kPairingModuleScale + dy);
                std::memset(line + x * kPairingModuleScale, kPairingDark, kPairingModuleScale);
            }
        }
    }
    return image;
}

}  // namespace qm
