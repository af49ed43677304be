#include "Foundation/Text/StrictBase64.h"

namespace qm {

std::optional<QByteArray> strictBase64Decoded(QByteArrayView text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(decoded.decoded);
}

}  // namespace qm
