#pragma once

#include <expected>

#include <QCoro/QCoroTask>
#include <QString>

#include "Core/Update/ReleaseTrust.h"
#include "Core/Update/UpdateError.h"

namespace qm {

// Whether a bundle on disk is a complete release of exactly one version and build, signed
// by one of the pinned keys: its layout, the manifest's signature, an exact walk of every
// file against the manifest, the daemon's entry, the publisher, the granted capabilities and
// the metadata, in that order, stopping at the first failure. Nothing from the bundle runs
// and nothing is written. The file work runs on a worker thread; any thread may call.
namespace ReleaseBundleVerifier {

QCoro::Task<std::expected<void, UpdateError>> verify(QString bundlePath, QString version, qint64 build,
                                                     ReleaseTrust trust);
// The signature and the exact walk alone; its failure is the signature message.
QCoro::Task<std::expected<void, UpdateError>> verifySignature(QString bundlePath, ReleaseTrust trust);
// `verify` on the calling thread (benchmarks, worker code).
std::expected<void, UpdateError> verifyBlocking(const QString& bundlePath, const QString& version, qint64 build,
                                                const ReleaseTrust& trust);

inline const QString signatureMessage = QStringLiteral("The staged update no longer has Quillmere's valid signature.");

}  // namespace ReleaseBundleVerifier

}  // namespace qm
