#pragma once

#include <optional>

#include <QHash>
#include <QString>

namespace qm {

// An application bundle: the folder "quillmere" holding "Contents/Info.plist",
// "Contents/MacOS/Quillmere", "Contents/libexec/quillmere/cua-driver" and the policy files
// in "Contents/share/quillmere/". A build tree is no bundle: it reports "dev" and build 0
// and never updates.
struct BundleInfo {
    static inline const QString bundleFolderName = QStringLiteral("quillmere");
    static inline const QString productionIdentifier = QStringLiteral("com.quillmere.app");
    static inline const QString infoPath = QStringLiteral("Contents/Info.plist");
    static inline const QString executablePath = QStringLiteral("Contents/MacOS/Quillmere");
    static inline const QString daemonPath = QStringLiteral("Contents/libexec/quillmere/cua-driver");
    static inline const QString controlPolicyPath =
        QStringLiteral("Contents/share/quillmere/ComputerControlPolicy.yaml");
    static inline const QString desktopPolicyPath =
        QStringLiteral("Contents/share/quillmere/ComputerDriverDesktopPolicy.yaml");

    std::optional<QString> bundlePath;  // absolute and clean; none outside a bundle
    std::optional<QString> identifier;  // "CFBundleIdentifier"
    QString version = QStringLiteral("dev");
    qint64 build = 0;

    // The bundle an executable at `<bundle>/Contents/MacOS/Quillmere` belongs to, read
    // from its Info.plist; anything else is no bundle.
    static BundleInfo forExecutable(const QString& executable);
    // The bundle of this process's own executable, read once.
    static const BundleInfo& running();
};

// The string values of an XML property list's top-level dictionary, read with
// QXmlStreamReader; values of other types are left out, so a key holding a number reads
// as missing. None when the file cannot be read or is not such a list.
std::optional<QHash<QString, QString>> readInfoDictionary(const QString& path);
// The same for a list already read; a key given twice makes it no such list.
std::optional<QHash<QString, QString>> parseInfoDictionary(const QByteArray& xml);

// The longest Info.plist read.
constexpr qint64 maximumInfoDictionaryBytes = 1024 * 1024;

}  // namespace qm
