#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace qm {

// What a release must be signed with and by: the raw 32-byte Ed25519 public keys pinned
// at build (one, or two while a key rotates) and the publisher's identifier the manifest
// names. No keys: nothing verifies, so nothing installs.
struct ReleaseTrust {
    QList<QByteArray> publicKeys;
    QString publisherID;
    friend bool operator==(const ReleaseTrust&, const ReleaseTrust&) = default;
};

// The release settings fixed when this build was configured: the trust above and the
// update service's https base address (empty in a developer build: nothing is asked).
struct ReleaseConfiguration {
    ReleaseTrust trust;
    QUrl updateBase;
};

// From the build's generated settings. Keys that are not base64 of 32 bytes are left out.
ReleaseConfiguration builtInReleaseConfiguration();

// The raw key of one base64 text, or none when it is not exactly 32 bytes of strict base64.
std::optional<QByteArray> decodeReleasePublicKey(QStringView base64);

}  // namespace qm
