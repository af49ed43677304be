#include "Platform/Linux/HeifImageFile.h"

#include <algorithm>
#include <memory>

#include <QFile>

#include <libheif/heif.h>

namespace qm::HeifImageFile {
namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

struct Primary {
    Context context;
    Handle handle;
};

// `read` fills the context from a file or from memory.
template <typename Read>
std::expected<Primary, DesktopError> openPrimaryWith(Read read) {
    Context context(heif_context_alloc());
    if (!context) return std::unexpected(DesktopError::imageFailed);
    if (read(context.get()).code != heif_error_Ok) return std::unexpected(DesktopError::imageFailed);
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok || handle == nullptr)
        return std::unexpected(DesktopError::imageFailed);
    return Primary{std::move(context), Handle(handle)};
}

std::expected<Primary, DesktopError> openPrimary(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    return openPrimaryWith(
        [&](heif_context* context) { return heif_context_read_from_file(context, name.constData(), nullptr); });
}

std::expected<QImage, DesktopError> decodePrimary(std::expected<Primary, DesktopError> primary, int maxLongestSide) {
    if (!primary) return std::unexpected(primary.error());
    const qint64 claimedWidth = heif_image_handle_get_width(primary->handle.get());
    const qint64 claimedHeight = heif_image_handle_get_height(primary->handle.get());
    if (claimedWidth <= 0 || claimedHeight <= 0) return std::unexpected(DesktopError::imageFailed);
    if (claimedWidth * claimedHeight > maximumPixels) return std::unexpected(DesktopError::imageTooLarge);
    const bool alpha = heif_image_handle_has_alpha_channel(primary->handle.get()) != 0;
    heif_image* decoded = nullptr;
    // No options: libheif applies the file's rotation, mirroring and cropping.
    if (heif_decode_image(primary->handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                .code != heif_error_Ok ||
        decoded == nullptr)
        return std::unexpected(DesktopError::imageFailed);
    const Image image(decoded);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (pixels == nullptr || width <= 0 || height <= 0 || qint64(width) * height > maximumPixels)
        return std::unexpected(DesktopError::imageFailed);
    // Wraps the pixels of the libheif image released on return: whatever is returned is a copy.
    const QImage wrapped(pixels, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const QSize size(width, height);
    QImage result =
        maxLongestSide > 0 && std::max(width, height) > maxLongestSide
            ? wrapped.scaled(size.scaled(maxLongestSide, maxLongestSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            : wrapped.copy();
    if (result.isNull()) return std::unexpected(DesktopError::imageFailed);
    return result;
}

}  // namespace

bool isHeifHead(const QByteArray& head) {
    // libheif needs the first 12 bytes to tell.
    if (head.size() < 12) return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                               int(std::min<qsizetype>(head.size(), 64))) == heif_filetype_yes_supported;
}

bool isHeif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return isHeifHead(file.read(64));
}

std::expected<ImageFileProperties, DesktopError> properties(const QString& path) {
    const auto primary = openPrimary(path);
    if (!primary) return std::unexpected(primary.error());
    const heif_image_handle* handle = primary->handle.get();
    return ImageFileProperties{
        QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)),
        heif_image_handle_has_alpha_channel(handle) != 0,
    };
}

std::expected<QImage, DesktopError> decode(const QString& path, int maxLongestSide) {
    return decodePrimary(openPrimary(path), maxLongestSide);
}

std::expected<QImage, DesktopError> decodeBytes(const QByteArray& bytes) {
    // libheif reads the bytes in place; they outlive the context, which ends with the decoding.
    return decodePrimary(openPrimaryWith([&](heif_context* context) {
                             return heif_context_read_from_memory_without_copy(context, bytes.constData(),
                                                                               size_t(bytes.size()), nullptr);
                         }),
                         0);
}

}  // namespace qm::HeifImageFile
