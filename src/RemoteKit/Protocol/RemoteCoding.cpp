#include "RemoteKit/Protocol/RemoteCoding.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace qm {

namespace {

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

QString stepText(RemoteCodingDetail::PathStep step) {
    if (step.index >= 0) return QStringLiteral("Index %1").arg(step.index);
    return QString(step.key);
}

// Whole numbers within 64 bits only: Qt answers the default for anything else, so
// two different defaults tell a real 0 from a refusal.
std::optional<qint64> wholeInteger(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const qint64 first = value.toInteger(0);
    if (first != 0 || value.toInteger(1) == 0) return first;
    return std::nullopt;
}

}  // namespace

QString describe(const RemoteCodingError& error) {
    if (error.codingPath.isEmpty()) return error.description;
    return QStringLiteral("%1 (at %2)").arg(error.description, error.codingPath.join(u'.'));
}

QStringList RemoteCodingDetail::State::codingPath(QLatin1StringView key) const {
    QStringList steps;
    steps.reserve(qsizetype(path.size()) + 1);
    for (const PathStep& step : path) steps.append(stepText(step));
    if (!key.isEmpty()) steps.append(QString(key));
    return steps;
}

void RemoteObjectReader::failAt(RemoteCodingError::Kind kind, RemoteCodingDetail::PathStep step,
                                const QString& description) {
    if (failed()) return;
    QStringList path = m_state.codingPath();
    if (step.index >= 0 || !step.key.isEmpty()) path.append(stepText(step));
    m_state.error = RemoteCodingError{kind, path, description};
}

void RemoteObjectReader::fail(RemoteCodingError::Kind kind, QLatin1StringView key, const QString& description) {
    failAt(kind, {key}, description);
}

void RemoteObjectReader::mismatch(QLatin1StringView key, const char* expected, const QJsonValue& found) {
    fail(RemoteCodingError::Kind::typeMismatch, key,
         QStringLiteral("Expected to decode %1 but found %2 instead.")
             .arg(QLatin1StringView(expected), jsonTypeName(found)));
}

void RemoteObjectReader::elementMismatch(qsizetype index, const char* expected, const QJsonValue& found) {
    if (found.isNull()) {
        failAt(RemoteCodingError::Kind::valueNotFound, {{}, index},
               QStringLiteral("Expected %1 value but found null instead.").arg(QLatin1StringView(expected)));
        return;
    }
    failAt(RemoteCodingError::Kind::typeMismatch, {{}, index},
           QStringLiteral("Expected to decode %1 but found %2 instead.")
               .arg(QLatin1StringView(expected), jsonTypeName(found)));
}

std::optional<QJsonValue> RemoteObjectReader::lookup(QLatin1StringView key, Presence presence, const char* expected) {
    if (failed()) return std::nullopt;
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined()) {
        if (presence == Presence::required)
            fail(RemoteCodingError::Kind::keyNotFound, key,
                 QStringLiteral("No value associated with key \"%1\".").arg(key));
        return std::nullopt;
    }
    if (value.isNull()) {
        if (presence == Presence::required)
            fail(RemoteCodingError::Kind::valueNotFound, key,
                 QStringLiteral("Expected %1 value but found null instead.").arg(QLatin1StringView(expected)));
        return std::nullopt;
    }
    return value;
}

std::optional<QString> RemoteObjectReader::textAt(QLatin1StringView key, Presence presence) {
    const std::optional<QJsonValue> value = lookup(key, presence, "String");
    if (!value) return std::nullopt;
    if (!value->isString()) {
        mismatch(key, "String", *value);
        return std::nullopt;
    }
    return value->toString();
}

std::optional<QJsonObject> RemoteObjectReader::objectAt(QLatin1StringView key, Presence presence) {
    const std::optional<QJsonValue> value = lookup(key, presence, "Dictionary");
    if (!value) return std::nullopt;
    if (!value->isObject()) {
        mismatch(key, "Dictionary", *value);
        return std::nullopt;
    }
    return value->toObject();
}

std::optional<bool> RemoteObjectReader::booleanAt(QLatin1StringView key, Presence presence) {
    const std::optional<QJsonValue> value = lookup(key, presence, "Bool");
    if (!value) return std::nullopt;
    if (!value->isBool()) {
        mismatch(key, "Bool", *value);
        return std::nullopt;
    }
    return value->toBool();
}

std::optional<qint64> RemoteObjectReader::integerAt(QLatin1StringView key, Presence presence) {
    const std::optional<QJsonValue> value = lookup(key, presence, "Int64");
    if (!value) return std::nullopt;
    if (!value->isDouble()) {
        mismatch(key, "Int64", *value);
        return std::nullopt;
    }
    const std::optional<qint64> whole = wholeInteger(*value);
    if (!whole)
        fail(RemoteCodingError::Kind::dataCorrupted, key,
             QStringLiteral("Parsed JSON number <%1> does not fit in Int64.").arg(value->toDouble(), 0, 'g', 17));
    return whole;
}

std::optional<double> RemoteObjectReader::numberAt(QLatin1StringView key, Presence presence) {
    const std::optional<QJsonValue> value = lookup(key, presence, "Double");
    if (!value) return std::nullopt;
    if (!value->isDouble()) {
        mismatch(key, "Double", *value);
        return std::nullopt;
    }
    return value->toDouble();
}

std::optional<QStringList> RemoteObjectReader::textsAt(QLatin1StringView key, Presence presence) {
    const std::optional<QJsonValue> value = lookup(key, presence, "Array");
    if (!value) return std::nullopt;
    if (!value->isArray()) {
        mismatch(key, "Array", *value);
        return std::nullopt;
    }
    const QJsonArray array = value->toArray();
    QStringList texts;
    texts.reserve(array.size());
    m_state.path.push_back({key});
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isString()) {
            elementMismatch(i, "String", element);
            break;
        }
        texts.append(element.toString());
    }
    m_state.path.pop_back();
    if (failed()) return std::nullopt;
    return texts;
}

void RemoteObjectWriter::number(QLatin1StringView key, double value) {
    if (std::isfinite(value)) {
        m_object.insert(key, value);
        return;
    }
    if (!m_state.error)
        m_state.error = RemoteCodingError{RemoteCodingError::Kind::invalidValue, m_state.codingPath(key),
                                          QStringLiteral("Unable to encode %1 directly in JSON.").arg(value)};
}

void RemoteObjectWriter::texts(QLatin1StringView key, const QStringList& values) {
    m_object.insert(key, QJsonArray::fromStringList(values));
}

QByteArray RemoteJsonWriter::compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::expected<QJsonObject, RemoteCodingError> RemoteJsonReader::parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(
            RemoteCodingError{RemoteCodingError::Kind::dataCorrupted,
                              {},
                              QStringLiteral("The given data was not valid JSON: %1.").arg(error.errorString())});
    if (!document.isObject())
        return std::unexpected(
            RemoteCodingError{RemoteCodingError::Kind::typeMismatch,
                              {},
                              QStringLiteral("Expected to decode Dictionary but found an array instead.")});
    return document.object();
}

}  // namespace qm
