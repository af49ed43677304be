#include "Core/Stores/StoreFiles.h"

#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Json/StoredJson.h"

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <stdio.h>

#include <QFile>
#include <QFileInfo>
#include <QVariant>

namespace qm::StoreFiles {
double storedSeconds(const QDateTime& when) { return StoredJson::referenceSeconds(when); }

std::optional<QDateTime> dateFromStoredSeconds(const QJsonValue& value) {
    return StoredJson::dateFromReferenceSeconds(value);
}

std::optional<qint64> wholeNumber(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    if (variant.typeId() != QMetaType::Double) return std::nullopt;
    const double number = variant.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    if (number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return static_cast<qint64>(number);
}

QString trustedRootOf(const QString& path) { return LocalDataProtection::trustedRootFor(path); }

std::optional<QByteArray> readFile(const QString& path, ReadResult* status) {
    auto data = LocalDataProtection::read(path, maximumFileBytes, trustedRootOf(path));
    if (data) {
        if (status) *status = ReadResult::read;
        return std::move(*data);
    }
    if (status) *status = data.error().code == ENOENT ? ReadResult::missing : ReadResult::unreadable;
    return std::nullopt;
}

std::optional<QString> setAside(const QString& path, const QDateTime& now, const QString& label) {
    const QString base = path + u'.' + label + u'-' + now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 1; attempt <= 20; ++attempt) {
        const QString target = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const QByteArray to = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return target;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace qm::StoreFiles
