#include "Core/Update/UpdateRelease.h"

#include <limits>

namespace qm {

std::optional<qint64> parseDecimalInteger(QStringView text) {
    qsizetype index = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        index = 1;
    }
    if (index == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range is one larger, so INT64_MIN reads.
    qint64 value = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

namespace UpdateReleaseDocument {

std::optional<UpdateRelease> parseFields(const QJsonObject&) { return std::nullopt; }
std::optional<UpdateRelease> parse(const QByteArray&) { return std::nullopt; }

}  // namespace UpdateReleaseDocument

bool isNewerRelease(const UpdateRelease& release, qint64 currentBuild) {
    return currentBuild >= 1 && currentBuild < release.build;
}

}  // namespace qm
