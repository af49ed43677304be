#include "Platform/Linux/HeifImageFile.h"

#include <algorithm>
#include <memory>

#include <QFile>

#include <dlfcn.h>

#include <libheif/heif.h>

#include "Foundation/Runtime/LibrarySymbols.h"

namespace qm::HeifImageFile {
namespace {

// libheif, loaded when the first HEIF file is met: linked into the program, it loaded its
// encoders and decoders (x265, aom, dav1d, libde265) at every launch. Each member is the
// function of the same name.
struct Heif {
    decltype(&::heif_check_filetype) heif_check_filetype;
    decltype(&::heif_context_alloc) heif_context_alloc;
    decltype(&::heif_context_free) heif_context_free;
    decltype(&::heif_context_read_from_file) heif_context_read_from_file;
    decltype(&::heif_context_read_from_memory_without_copy) heif_context_read_from_memory_without_copy;
    decltype(&::heif_context_get_primary_image_handle) heif_context_get_primary_image_handle;
    decltype(&::heif_image_handle_get_width) heif_image_handle_get_width;
    decltype(&::heif_image_handle_get_height) heif_image_handle_get_height;
    decltype(&::heif_image_handle_has_alpha_channel) heif_image_handle_has_alpha_channel;
    decltype(&::heif_image_handle_release) heif_image_handle_release;
    decltype(&::heif_decode_image) heif_decode_image;
    decltype(&::heif_image_get_plane_readonly) heif_image_get_plane_readonly;
    decltype(&::heif_image_get_width) heif_image_get_width;
    decltype(&::heif_image_get_height) heif_image_get_height;
    decltype(&::heif_image_release) heif_image_release;
};

// Null when libheif cannot be loaded: no file is then read as HEIF. Never closed.
const Heif* heif() {
    static const Heif* const loaded = []() -> const Heif* {
        void* library = dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static Heif functions;
        Heif& f = functions;
        const bool complete =
            resolveSymbol(library, "heif_check_filetype", f.heif_check_filetype) &&
            resolveSymbol(library, "heif_context_alloc", f.heif_context_alloc) &&
            resolveSymbol(library, "heif_context_free", f.heif_context_free) &&
            resolveSymbol(library, "heif_context_read_from_file", f.heif_context_read_from_file) &&
            resolveSymbol(library, "heif_context_read_from_memory_without_copy",
                          f.heif_context_read_from_memory_without_copy) &&
            resolveSymbol(library, "heif_context_get_primary_image_handle", f.heif_context_get_primary_image_handle) &&
            resolveSymbol(library, "heif_image_handle_get_width", f.heif_image_handle_get_width) &&
            resolveSymbol(library, "heif_image_handle_get_height", f.heif_image_handle_get_height) &&
            resolveSymbol(library, "heif_image_handle_has_alpha_channel", f.heif_image_handle_has_alpha_channel) &&
            resolveSymbol(library, "heif_image_handle_release", f.heif_image_handle_release) &&
            resolveSymbol(library, "heif_decode_image", f.heif_decode_image) &&
            resolveSymbol(library, "heif_image_get_plane_readonly", f.heif_image_get_plane_readonly) &&
            resolveSymbol(library, "heif_image_get_width", f.heif_image_get_width) &&
            resolveSymbol(library, "heif_image_get_height", f.heif_image_get_height) &&
            resolveSymbol(library, "heif_image_release", f.heif_image_release);
        return complete ? &functions : nullptr;
    }();
    return loaded;
}

struct ContextFree {
    void operator()(heif_context* context) const { heif()->heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif()->heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif()->heif_image_release(image); }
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
    if (!heif()) return std::unexpected(DesktopError::imageFailed);
    Context context(heif()->heif_context_alloc());
    if (!context) return std::unexpected(DesktopError::imageFailed);
    if (read(context.get()).code != heif_error_Ok) return std::unexpected(DesktopError::imageFailed);
    heif_image_handle* handle = nullptr;
    if (heif()->heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok ||
        handle == nullptr)
        return std::unexpected(DesktopError::imageFailed);
    return Primary{std::move(context), Handle(handle)};
}

std::expected<Primary, DesktopError> openPrimary(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    return openPrimaryWith(
        [&](heif_context* context) { return heif()->heif_context_read_from_file(context, name.constData(), nullptr); });
}

std::expected<QImage, DesktopError> decodePrimary(std::expected<Primary, DesktopError> primary, int maxLongestSide) {
    if (!primary) return std::unexpected(primary.error());
    const qint64 claimedWidth = heif()->heif_image_handle_get_width(primary->handle.get());
    const qint64 claimedHeight = heif()->heif_image_handle_get_height(primary->handle.get());
    if (claimedWidth <= 0 || claimedHeight <= 0) return std::unexpected(DesktopError::imageFailed);
    if (claimedWidth * claimedHeight > maximumPixels) return std::unexpected(DesktopError::imageTooLarge);
    const bool alpha = heif()->heif_image_handle_has_alpha_channel(primary->handle.get()) != 0;
    heif_image* decoded = nullptr;
    // No options: libheif applies the file's rotation, mirroring and cropping.
    if (heif()->heif_decode_image(primary->handle.get(), &decoded, heif_colorspace_RGB,
                                  alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                .code != heif_error_Ok ||
        decoded == nullptr)
        return std::unexpected(DesktopError::imageFailed);
    const Image image(decoded);
    int stride = 0;
    const uint8_t* pixels = heif()->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif()->heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif()->heif_image_get_height(image.get(), heif_channel_interleaved);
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
    // libheif needs the first 12 bytes to tell, and tells only files that open with a
    // file-type box: others never load it.
    if (head.size() < 12 || head.mid(4, 4) != "ftyp" || !heif()) return false;
    return heif()->heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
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
        QSize(heif()->heif_image_handle_get_width(handle), heif()->heif_image_handle_get_height(handle)),
        heif()->heif_image_handle_has_alpha_channel(handle) != 0,
    };
}

std::expected<QImage, DesktopError> decode(const QString& path, int maxLongestSide) {
    return decodePrimary(openPrimary(path), maxLongestSide);
}

std::expected<QImage, DesktopError> decodeBytes(const QByteArray& bytes) {
    // libheif reads the bytes in place; they outlive the context, which ends with the decoding.
    return decodePrimary(openPrimaryWith([&](heif_context* context) {
                             return heif()->heif_context_read_from_memory_without_copy(context, bytes.constData(),
                                                                                       size_t(bytes.size()), nullptr);
                         }),
                         0);
}

}  // namespace qm::HeifImageFile
