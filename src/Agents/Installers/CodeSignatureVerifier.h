#pragma once

#include <QString>

// Whether a native program or module is the one reviewed for this build. Linux has
// no code signatures to check, so the pinned SHA-256 of the reviewed file stands for
// the vendor's signature: without a pin nothing passes. Blocking; any thread.
namespace qm::CodeSignatureVerifier {

// The file at `path` (links followed) exists and its SHA-256 equals `pinnedSHA256`,
// 64 lower-case hexadecimal digits.
bool isReviewed(const QString& path, const QString& pinnedSHA256);

}  // namespace qm::CodeSignatureVerifier
