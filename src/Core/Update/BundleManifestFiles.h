#pragma once

#include <expected>

#include <QByteArray>

namespace qm::BundleManifest {

// The whole of one regular file in `directory` (or AT_FDCWD), opened without following a
// link at its last step; the errno of the failure otherwise: ELOOP for a link, EINVAL for
// another kind of file, EFBIG when it is longer than `maximumBytes`.
std::expected<QByteArray, int> readRegularFile(int directory, const QByteArray& name, qint64 maximumBytes);

}  // namespace qm::BundleManifest
