#pragma once

#include <optional>

#include <QString>

namespace qm {

// How an image card shows its image: a small thumbnail or the image at card width.
enum class ImageNodePresentation { thumbnail, expanded };

inline QString rawValue(ImageNodePresentation presentation) {
    return presentation == ImageNodePresentation::expanded ? QStringLiteral("expanded") : QStringLiteral("thumbnail");
}

// Exact stored words only.
inline std::optional<ImageNodePresentation> imageNodePresentationFromRawValue(const QString& text) {
    if (text == u"thumbnail") return ImageNodePresentation::thumbnail;
    if (text == u"expanded") return ImageNodePresentation::expanded;
    return std::nullopt;
}

}  // namespace qm
