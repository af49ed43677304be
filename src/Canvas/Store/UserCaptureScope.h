#pragma once

#include <cstdint>
#include <optional>

#include <QJsonValue>
#include <QString>

namespace qm {

// What a capture shows: the canvas window or the whole screen.
enum class UserCaptureScope : std::uint8_t { canvas, screen };

namespace UserCaptureScopes {
// "canvas" or "screen", trimmed, in any letter case; anything else, another type or
// nothing gives none.
inline std::optional<UserCaptureScope> parse(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QString scope = value.toString().trimmed().toLower();
    if (scope == QLatin1String("canvas")) return UserCaptureScope::canvas;
    if (scope == QLatin1String("screen")) return UserCaptureScope::screen;
    return std::nullopt;
}
}  // namespace UserCaptureScopes

}  // namespace qm
