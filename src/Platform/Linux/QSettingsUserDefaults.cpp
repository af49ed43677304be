#include "Platform/Linux/QSettingsUserDefaults.h"

#include <QFileInfo>
#include <QLocale>
#include <QMetaEnum>
#include <QStringList>

#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcUserDefaults, "userdefaults")

namespace {

const QString kOrganisation = QStringLiteral("Quillmere");
const QString kApplication = QStringLiteral("Quillmere");

const QLatin1String kBoolTag("bool:");
const QLatin1String kIntegerTag("int:");
const QLatin1String kDoubleTag("double:");
const QLatin1String kStringTag("string:");

template <class... Ts>
struct DefaultsVisitor : Ts... {
    using Ts::operator()...;
};

QVariant encode(const DefaultsValue& value) {
    return std::visit(
        DefaultsVisitor{
            [](bool b) { return QVariant(kBoolTag + (b ? QStringLiteral("true") : QStringLiteral("false"))); },
            [](qint64 n) { return QVariant(kIntegerTag + QString::number(n)); },
            [](double d) { return QVariant(kDoubleTag + QString::number(d, 'g', QLocale::FloatingPointShortest)); },
            [](const QString& s) { return QVariant(kStringTag + s); },
            [](const QByteArray& data) { return QVariant(data); },
        },
        value);
}

DefaultsValue decodeText(const QString& text) {
    if (text.startsWith(kBoolTag)) {
        const QStringView rest = QStringView(text).mid(kBoolTag.size());
        if (rest == u"true") return true;
        if (rest == u"false") return false;
    } else if (text.startsWith(kIntegerTag)) {
        bool ok = false;
        const qint64 number = QStringView(text).mid(kIntegerTag.size()).toLongLong(&ok);
        if (ok) return number;
    } else if (text.startsWith(kDoubleTag)) {
        bool ok = false;
        const double number = QStringView(text).mid(kDoubleTag.size()).toDouble(&ok);
        if (ok) return number;
    } else if (text.startsWith(kStringTag)) {
        return text.mid(kStringTag.size());
    }
    return text;
}

std::optional<DefaultsValue> decode(const QVariant& stored) {
    switch (stored.metaType().id()) {
    case QMetaType::UnknownType: return std::nullopt;
    case QMetaType::QByteArray: return stored.toByteArray();
    case QMetaType::QString: return decodeText(stored.toString());
    case QMetaType::QStringList:
        // An unquoted list in a hand-written file: the text as written.
        return stored.toStringList().join(QStringLiteral(", "));
    default: return stored.toString();
    }
}

}  // namespace

QSettingsUserDefaults::QSettingsUserDefaults() = default;

QSettingsUserDefaults::QSettingsUserDefaults(const QString& filePath) : m_filePath(filePath) {}

std::unique_ptr<QSettings> QSettingsUserDefaults::open() const {
    // The native format on Linux is this same INI format, in the usual place.
    if (m_filePath.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    return std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
}

QString QSettingsUserDefaults::fileName() const { return open()->fileName(); }

std::optional<DefaultsValue> QSettingsUserDefaults::object(const QString& key) const {
    if (key.isEmpty()) return std::nullopt;
    return decode(open()->value(key));
}

void QSettingsUserDefaults::setObject(const QString& key, const DefaultsValue& value) {
    if (key.isEmpty()) return;
    const auto settings = open();
    prepareFolder(*settings);
    settings->setValue(key, encode(value));
    commit(*settings, key);
}

void QSettingsUserDefaults::removeObject(const QString& key) {
    // QSettings reads an empty key as "everything".
    if (key.isEmpty()) return;
    const auto settings = open();
    prepareFolder(*settings);
    settings->remove(key);
    commit(*settings, key);
}

void QSettingsUserDefaults::prepareFolder(const QSettings& settings) const {
    // QSettings would make a missing folder with the umask's mode (0755); the
    // settings hold the window frame, the model name and every choice the
    // user made, so the folder is private like the support folder. Its parent
    // (the configuration home) is the user's own.
    const QString folder = QFileInfo(settings.fileName()).absolutePath();
    if (auto secured = LocalDataProtection::secureDirectory(folder, QFileInfo(folder).absolutePath()); !secured)
        qCWarning(lcUserDefaults, "settings folder not secured errno=%d", secured.error().code);
}

void QSettingsUserDefaults::commit(QSettings& settings, const QString& key) const {
    // Written at once, so a crash right after a change does not lose it.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qCWarning(lcUserDefaults, "write failed key=\"%s\" status=QSettings::%s", qUtf8Printable(key),
                  QMetaEnum::fromType<QSettings::Status>().valueToKey(settings.status()));
    // QSettings writes a new file with the umask's mode.
    LocalDataProtection::protectExistingFile(settings.fileName());
}

}  // namespace qm
