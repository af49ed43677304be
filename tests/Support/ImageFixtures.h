#pragma once

#include <cstdint>
#include <cstring>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QString>

#include <libheif/heif.h>

// Image files made at test time, so that no binary fixture is kept in the tree.
namespace qm::test::images {

// Pixels of seeded noise, `bits` random bits per channel (the low bits stay zero), so that
// PNG and JPEG cannot compress them much: the file size follows the pixel count.
inline QImage noise(QSize size, int bits, quint32 seed = 1) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const int shift = 8 - bits;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 value = random.generate();
            line[x] = qRgb(int((value & 0xff) >> shift << shift), int((value >> 8 & 0xff) >> shift << shift),
                           int((value >> 16 & 0xff) >> shift << shift));
        }
    }
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return {};
    return bytes;
}

inline bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A JPEG file with an EXIF segment holding only the orientation tag (1 to 8), placed after
// the JFIF segment that Qt's writer begins with.
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation) {
    // "Exif\0\0", a big-endian TIFF header, one IFD with one SHORT entry, no next IFD.
    QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08", 14);
    const char entries[] = {0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, char(orientation >> 8), char(orientation & 0xff),
                            0, 0, 0,    0,    0, 0};
    exif.append(entries, sizeof entries);
    QByteArray segment("\xff\xe1", 2);
    const int length = int(exif.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(exif);
    qsizetype at = 2;
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xff && uchar(jpeg[3]) == 0xe0)
        at = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));
    QByteArray result = jpeg;
    result.insert(at, segment);
    return result;
}

// Writes the image as a HEIC file through libheif's HEVC encoder; false when this libheif
// has no HEVC encoder or the encoding fails. An image with alpha keeps it.
inline bool writeHeic(const QString& path, const QImage& source) {
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* picture = nullptr;
    bool written = false;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &picture)
                .code == heif_error_Ok &&
        heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(), 8).code ==
            heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        const int rowBytes = image.width() * (alpha ? 4 : 3);
        for (int y = 0; y < image.height(); ++y) std::memcpy(plane + y * stride, image.constScanLine(y), rowBytes);
        heif_encoder_set_lossy_quality(encoder, 90);
        written = heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok &&
                  heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    if (picture != nullptr) heif_image_release(picture);
    if (encoder != nullptr) heif_encoder_release(encoder);
    heif_context_free(context);
    return written;
}

}  // namespace qm::test::images
