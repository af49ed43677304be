#include "Foundation/Json/StoredJson.h"

#include <cmath>

#include <QTimeZone>

namespace qm {
namespace {

const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

}  // namespace

QString describe(const StoredJsonError& error) {
    if (error.path.isEmpty()) return QStringLiteral("The stored document is not a JSON object of the expected form.");
    return QStringLiteral("The stored value at \"%1\" is missing or not of the expected form.").arg(error.path);
}

namespace StoredJson {

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

bool isUuidText(const QString& text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphen ? c != u'-' : !hex) return false;
    }
    return true;
}

std::optional<QUuid> uuid(const QString& text) {
    if (!isUuidText(text)) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull()) return std::nullopt;
    return id;
}

std::optional<QUuid> uuid(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return uuid(value.toString());
}

double referenceSeconds(const QDateTime& date) { return static_cast<double>(kReferenceDate.msecsTo(date)) / 1000.0; }

std::optional<QDateTime> dateFromReferenceSeconds(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double seconds = value.toDouble();
    // About ±292 million years fit in milliseconds; anything past that is not a date.
    if (!std::isfinite(seconds) || std::abs(seconds) > 9.0e12) return std::nullopt;
    return kReferenceDate.addMSecs(std::llround(seconds * 1000.0));
}

StoredJsonError nested(const QString& key, const StoredJsonError& inner) {
    if (inner.path.isEmpty()) return {key};
    return {inner.path.startsWith(u'[') ? key + inner.path : key + u'.' + inner.path};
}

StoredJsonError nested(const QString& key, qsizetype index, const StoredJsonError& inner) {
    return nested(key + u'[' + QString::number(index) + u']', inner);
}

}  // namespace StoredJson

}  // namespace qm
