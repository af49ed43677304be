#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "Core/Update/UpdateError.h"

namespace qm {

// "Contents/Manifest.json", which stands in for a code signature: the release's identity
// and every folder and regular file under Contents (the two manifest files aside) with its
// SHA-256, size and mode, in canonical JSON, so its exact bytes can be signed
// ("Contents/Manifest.sig", Ed25519). Links, devices and FIFOs are never listed.
namespace BundleManifest {

inline const QString manifestPath = QStringLiteral("Contents/Manifest.json");
inline const QString signaturePath = QStringLiteral("Contents/Manifest.sig");
// The most entries a walk reads before it gives up.
constexpr int maximumEntries = 20'000;

struct Identity {
    QString identifier;
    QString publisherID;  // stored under "teamID"
    QString version;
    qint64 build = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// One listed path, relative to the bundle ("Contents/MacOS/Quillmere"). A folder has an
// empty digest and size 0; `mode` is the whole st_mode, type bits included.
struct Entry {
    QByteArray sha256Hex;
    qint64 size = 0;
    quint32 mode = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Manifest {
    Identity identity;
    // The manifest grants the microphone and the control of other applications, and nothing else.
    bool capabilitiesGranted = false;
    QHash<QString, Entry> entries;
};

// Walks the bundle without following links and writes the manifest's bytes. A link,
// another file type, a setuid or setgid bit, group or other write, or more than
// `maximumEntries` entries is refused with a sentence saying which path.
std::expected<QByteArray, UpdateError> build(const QString& bundlePath, const Identity& identity);
// The entries such a walk finds, refused the same way; the bundle folder must hold
// "Contents" alone.
std::expected<QHash<QString, Entry>, UpdateError> walk(const QString& bundlePath);
// Reads manifest bytes; none when they are not a manifest of format 1.
std::optional<Manifest> parse(const QByteArray& bytes);

}  // namespace BundleManifest

}  // namespace qm
