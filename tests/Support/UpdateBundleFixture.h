#pragma once

#include <QByteArray>
#include <QString>

#include "Core/Update/ReleaseTrust.h"

namespace qm::test {

// A throwaway Ed25519 release key: the private half as a PEM file for the signing tool,
// the raw public half for a verifier's trust.
struct ReleaseKey {
    QString privateKeyPemPath;
    QByteArray publicKey;  // 32 raw bytes

    // Writes "<directory>/release-key-<n>.pem" (0600).
    static ReleaseKey generate(const QString& directory);
};

inline const QString fixturePublisherID = QStringLiteral("QUILLMERE1");

ReleaseTrust trustFor(const ReleaseKey& key, const QString& publisherID = fixturePublisherID);

// What a stub bundle declares and holds.
struct BundleSpec {
    QString version = QStringLiteral("1.5");
    qint64 build = 231;
    QString identifier = QStringLiteral("com.quillmere.app");
    QString publisherID = fixturePublisherID;
    // The body of Contents/MacOS/Quillmere after "#!/bin/sh\n" (0755).
    QByteArray executableScript = QByteArrayLiteral("exit 0\n");
};

// An Info.plist of the bundle's string keys.
QByteArray infoPlist(const QString& version, const QString& build, const QString& identifier);

// Makes the folder `bundlePath` (usually ".../quillmere"): Info.plist, the stub
// executable, a stub daemon (0755) and the two policy files, then Manifest.json and
// Manifest.sig signed by `key`. Failures are test failures.
void makeSignedBundle(const QString& bundlePath, const BundleSpec& spec, const ReleaseKey& key);
// Re-signs a bundle's current contents (after a test changed them on purpose).
void resignBundle(const QString& bundlePath, const BundleSpec& spec, const ReleaseKey& key);
// The raw Ed25519 signature `key` makes over `bytes` (a manifest a test wrote itself).
QByteArray signatureFor(const QByteArray& bytes, const ReleaseKey& key);
// Zips `bundlePath`'s folder, named as it is, into `zipPath` with the system's zip.
void zipBundle(const QString& bundlePath, const QString& zipPath);

}  // namespace qm::test
