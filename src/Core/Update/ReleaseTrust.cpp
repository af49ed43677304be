#include "Core/Update/ReleaseTrust.h"

namespace qm {

ReleaseConfiguration builtInReleaseConfiguration() { return {}; }

std::optional<QByteArray> decodeReleasePublicKey(QStringView) { return std::nullopt; }

}  // namespace qm
