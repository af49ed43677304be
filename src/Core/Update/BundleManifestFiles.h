#pragma once

#include <expected>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "Core/Update/BundleManifest.h"
#include "Core/Update/UpdateError.h"

namespace qm::BundleManifest {

// The whole of one regular file in `directory` (or AT_FDCWD), opened without following a
// link at its last step; the errno of the failure otherwise: ELOOP for a link, EINVAL for
// another kind of file, EFBIG when it is longer than `maximumBytes`.
std::expected<QByteArray, int> readRegularFile(int directory, const QByteArray& name, qint64 maximumBytes);

// `walk` of a bundle folder already open, so that what was checked is what is walked.
std::expected<QHash<QString, Entry>, UpdateError> walkAt(int bundleDirectory);

}  // namespace qm::BundleManifest
