#pragma once

#include <optional>

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

// Helpers for the JSON files the application stores: identifiers as upper-case
// hyphenated text, dates as seconds since 1 January 2001 UTC, and the error of a
// strict reader. Pure; any thread.
namespace qm {

// Where a stored document stopped decoding: a path such as "nodes[2].kind", or
// empty when the document itself is not what was expected.
struct StoredJsonError {
    QString path;
    bool operator==(const StoredJsonError&) const = default;
};

QString describe(const StoredJsonError& error);

namespace StoredJson {

// "A1B2C3D4-...": 36 upper-case characters, no braces.
QString uuidText(const QUuid& id);
// Whether the text has exactly that form, in either case (the null identifier too).
bool isUuidText(const QString& text);
// Only the 36-character hyphenated form, in either case; braces, other forms and
// the null identifier are refused.
std::optional<QUuid> uuid(const QString& text);
std::optional<QUuid> uuid(const QJsonValue& value);

double referenceSeconds(const QDateTime& date);
// None for a value that is not a finite number.
std::optional<QDateTime> dateFromReferenceSeconds(const QJsonValue& value);

// Prefixes an error's path with the key or index it was found under.
StoredJsonError nested(const QString& key, const StoredJsonError& inner);
StoredJsonError nested(const QString& key, qsizetype index, const StoredJsonError& inner);

}  // namespace StoredJson

}  // namespace qm
