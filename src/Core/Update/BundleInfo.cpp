#include "Core/Update/BundleInfo.h"

#include <fcntl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include "Core/Update/BundleManifestFiles.h"
#include "Core/Update/UpdateRelease.h"

namespace qm {

namespace {

// Reads the dictionary's members up to its end tag; false on anything but key/value pairs.
bool readDictionaryMembers(QXmlStreamReader& reader, QHash<QString, QString>& values) {
    QSet<QString> seen;
    while (reader.readNextStartElement()) {
        if (reader.name() != u"key") return false;
        const QString key = reader.readElementText();
        if (reader.hasError() || seen.contains(key)) return false;
        seen.insert(key);
        if (!reader.readNextStartElement()) return false;
        if (reader.name() == u"string") {
            values.insert(key, reader.readElementText());
            if (reader.hasError()) return false;
        } else {
            reader.skipCurrentElement();
        }
    }
    return !reader.hasError();
}

}  // namespace

BundleInfo BundleInfo::forExecutable(const QString& executable) {
    if (executable.isEmpty()) return {};
    const QString path = QDir::cleanPath(QFileInfo(executable).absoluteFilePath());
    const QString suffix = u'/' + executablePath;
    if (!path.endsWith(suffix) || path.size() == suffix.size()) return {};
    const QString bundle = path.chopped(suffix.size());
    const auto values = readInfoDictionary(bundle + u'/' + infoPath);
    if (!values) return {};
    BundleInfo info;
    info.bundlePath = bundle;
    if (const auto identifier = values->constFind(QStringLiteral("CFBundleIdentifier")); identifier != values->cend())
        info.identifier = *identifier;
    const QString version = values->value(QStringLiteral("CFBundleShortVersionString"));
    if (!version.isEmpty()) info.version = version;
    info.build = parseDecimalInteger(values->value(QStringLiteral("CFBundleVersion"))).value_or(0);
    return info;
}

const BundleInfo& BundleInfo::running() {
    static const BundleInfo info = forExecutable(QCoreApplication::applicationFilePath());
    return info;
}

std::optional<QHash<QString, QString>> readInfoDictionary(const QString& path) {
    const auto bytes = BundleManifest::readRegularFile(AT_FDCWD, QFile::encodeName(path), maximumInfoDictionaryBytes);
    if (!bytes) return std::nullopt;
    return parseInfoDictionary(*bytes);
}

std::optional<QHash<QString, QString>> parseInfoDictionary(const QByteArray& xml) {
    // The stream reader never fetches an external document and bounds entity expansion.
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != u"plist") return std::nullopt;
    if (!reader.readNextStartElement() || reader.name() != u"dict") return std::nullopt;
    QHash<QString, QString> values;
    if (!readDictionaryMembers(reader, values)) return std::nullopt;
    // Nothing may follow the dictionary inside the list, nor the list itself.
    if (reader.readNextStartElement() || reader.hasError()) return std::nullopt;
    while (!reader.atEnd()) reader.readNext();
    if (reader.hasError()) return std::nullopt;
    return values;
}

}  // namespace qm
