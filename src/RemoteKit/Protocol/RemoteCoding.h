#pragma once

#include <array>
#include <concepts>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

// The one JSON coding of every remote-control message, on both ends. Readers are
// strict: an integer only from a whole JSON number within 64 bits, a boolean only
// from true or false, an enumeration only from text; a missing or null optional is
// absent, unknown keys are ignored. Writers leave an absent field out and refuse a
// number JSON cannot hold. Dates are doubles of seconds since 1970, fraction kept.
// Pure; any thread.
namespace qm {

struct RemoteCodingError {
    enum class Kind {
        keyNotFound,
        valueNotFound,
        typeMismatch,
        dataCorrupted,
        // Encoding only: a value JSON cannot hold (a number that is not finite).
        invalidValue,
    };
    Kind kind = Kind::dataCorrupted;
    // Keys from the outermost object in, "Index N" for a list element.
    QStringList codingPath;
    QString description;
    bool operator==(const RemoteCodingError&) const = default;
};

QString describe(const RemoteCodingError& error);

// An enumeration coded as its text: its cases and their texts, once, in declaration
// order. `fallback` is what an unknown text decodes as; without one it fails with
// `unknownPrefix` followed by the text received.
template <class E>
struct RemoteEnumCases;

template <class E>
concept RemoteEnumeration = requires {
    RemoteEnumCases<E>::values;
    RemoteEnumCases<E>::fallback;
    RemoteEnumCases<E>::unknownPrefix;
};

template <RemoteEnumeration E>
QLatin1StringView rawValue(E value) {
    for (const auto& [item, text] : RemoteEnumCases<E>::values)
        if (item == value) return QLatin1StringView(text.data(), qsizetype(text.size()));
    return {};
}

// The case whose text equals `text` exactly; none for any other text (no fallback).
template <RemoteEnumeration E>
std::optional<E> fromRawValue(QStringView text) {
    for (const auto& [item, raw] : RemoteEnumCases<E>::values)
        if (text == QLatin1StringView(raw.data(), qsizetype(raw.size()))) return item;
    return std::nullopt;
}

template <RemoteEnumeration E>
constexpr auto allCases() {
    std::array<E, RemoteEnumCases<E>::values.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = RemoteEnumCases<E>::values[i].first;
    return cases;
}

namespace RemoteCodingDetail {

struct PathStep {
    QLatin1StringView key;
    qsizetype index = -1;
};

struct State {
    std::optional<RemoteCodingError> error;
    std::vector<PathStep> path;
    QStringList codingPath(QLatin1StringView key = {}) const;
};

}  // namespace RemoteCodingDetail

// Reads one JSON object's fields; the first failure is kept and every read after it
// answers an empty value, so a record's decoder reads straight through.
class RemoteObjectReader {
public:
    RemoteObjectReader(RemoteCodingDetail::State& state, const QJsonObject& object)
        : m_state(state), m_object(object) {}

    bool failed() const { return m_state.error.has_value(); }

    QString text(QLatin1StringView key) { return textAt(key, Presence::required).value_or(QString()); }
    std::optional<QString> optionalText(QLatin1StringView key) { return textAt(key, Presence::optional); }
    bool boolean(QLatin1StringView key) { return booleanAt(key, Presence::required).value_or(false); }
    std::optional<bool> optionalBoolean(QLatin1StringView key) { return booleanAt(key, Presence::optional); }
    qint64 integer(QLatin1StringView key) { return integerAt(key, Presence::required).value_or(0); }
    std::optional<qint64> optionalInteger(QLatin1StringView key) { return integerAt(key, Presence::optional); }
    double number(QLatin1StringView key) { return numberAt(key, Presence::required).value_or(0); }
    std::optional<double> optionalNumber(QLatin1StringView key) { return numberAt(key, Presence::optional); }
    // Seconds since 1970 from any JSON number; text fails.
    double date(QLatin1StringView key) { return number(key); }
    std::optional<double> optionalDate(QLatin1StringView key) { return optionalNumber(key); }
    QStringList texts(QLatin1StringView key) { return textsAt(key, Presence::required).value_or(QStringList()); }
    std::optional<QStringList> optionalTexts(QLatin1StringView key) { return textsAt(key, Presence::optional); }

    template <RemoteEnumeration E>
    E enumeration(QLatin1StringView key) {
        return optionalEnumerationAt<E>(key, Presence::required).value_or(E{});
    }
    template <RemoteEnumeration E>
    std::optional<E> optionalEnumeration(QLatin1StringView key) {
        return optionalEnumerationAt<E>(key, Presence::optional);
    }

    template <class T>
    T record(QLatin1StringView key) {
        return recordAt<T>(key, Presence::required).value_or(T{});
    }
    template <class T>
    std::optional<T> optionalRecord(QLatin1StringView key) {
        return recordAt<T>(key, Presence::optional);
    }
    template <class T>
    QList<T> records(QLatin1StringView key) {
        return recordsAt<T>(key, Presence::required).value_or(QList<T>{});
    }
    template <class T>
    std::optional<QList<T>> optionalRecords(QLatin1StringView key) {
        return recordsAt<T>(key, Presence::optional);
    }

    // Fails the whole decoding at `key` (or at this object when the key is empty).
    void fail(RemoteCodingError::Kind kind, QLatin1StringView key, const QString& description);

private:
    enum class Presence { required, optional };

    // The value under `key` when it is there and not null; a required key that is
    // missing or null fails.
    std::optional<QJsonValue> lookup(QLatin1StringView key, Presence presence, const char* expected);
    void mismatch(QLatin1StringView key, const char* expected, const QJsonValue& found);
    std::optional<QJsonObject> objectAt(QLatin1StringView key, Presence presence);
    // A list element of the wrong type, at the list's path.
    void elementMismatch(qsizetype index, const char* expected, const QJsonValue& found);
    void failAt(RemoteCodingError::Kind kind, RemoteCodingDetail::PathStep step, const QString& description);
    std::optional<QString> textAt(QLatin1StringView key, Presence presence);
    std::optional<bool> booleanAt(QLatin1StringView key, Presence presence);
    std::optional<qint64> integerAt(QLatin1StringView key, Presence presence);
    std::optional<double> numberAt(QLatin1StringView key, Presence presence);
    std::optional<QStringList> textsAt(QLatin1StringView key, Presence presence);

    template <RemoteEnumeration E>
    std::optional<E> optionalEnumerationAt(QLatin1StringView key, Presence presence) {
        const std::optional<QString> text = textAt(key, presence);
        if (!text) return std::nullopt;
        if (const std::optional<E> value = fromRawValue<E>(*text)) return value;
        if constexpr (RemoteEnumCases<E>::fallback.has_value()) {
            return *RemoteEnumCases<E>::fallback;
        } else {
            const std::string_view prefix = RemoteEnumCases<E>::unknownPrefix;
            fail(RemoteCodingError::Kind::dataCorrupted, key,
                 QLatin1StringView(prefix.data(), qsizetype(prefix.size())) + *text);
            return std::nullopt;
        }
    }

    template <class T>
    std::optional<T> decodeNested(const QJsonObject& object, RemoteCodingDetail::PathStep step) {
        m_state.path.push_back(step);
        RemoteObjectReader nested(m_state, object);
        T value = T::decode(nested);
        m_state.path.pop_back();
        if (failed()) return std::nullopt;
        return value;
    }

    template <class T>
    std::optional<T> recordAt(QLatin1StringView key, Presence presence) {
        const std::optional<QJsonObject> object = objectAt(key, presence);
        if (!object) return std::nullopt;
        return decodeNested<T>(*object, {key});
    }

    template <class T>
    std::optional<QList<T>> recordsAt(QLatin1StringView key, Presence presence) {
        const std::optional<QJsonValue> list = lookup(key, presence, "Array");
        if (!list) return std::nullopt;
        if (!list->isArray()) {
            mismatch(key, "Array", *list);
            return std::nullopt;
        }
        const QJsonArray array = list->toArray();
        QList<T> values;
        values.reserve(array.size());
        m_state.path.push_back({key});
        for (qsizetype i = 0; i < array.size() && !failed(); ++i) {
            const QJsonValue element = array.at(i);
            if (!element.isObject()) {
                elementMismatch(i, "Dictionary", element);
                break;
            }
            if (std::optional<T> value = decodeNested<T>(element.toObject(), {{}, i})) values.append(std::move(*value));
        }
        m_state.path.pop_back();
        if (failed()) return std::nullopt;
        return values;
    }

    RemoteCodingDetail::State& m_state;
    QJsonObject m_object;
};

// Writes one JSON object's fields; an absent optional writes no key.
class RemoteObjectWriter {
public:
    explicit RemoteObjectWriter(RemoteCodingDetail::State& state) : m_state(state) {}

    QJsonObject take() { return std::move(m_object); }

    void text(QLatin1StringView key, const QString& value) { m_object.insert(key, value); }
    void text(QLatin1StringView key, const std::optional<QString>& value) {
        if (value) text(key, *value);
    }
    void boolean(QLatin1StringView key, bool value) { m_object.insert(key, value); }
    void boolean(QLatin1StringView key, std::optional<bool> value) {
        if (value) boolean(key, *value);
    }
    void integer(QLatin1StringView key, qint64 value) { m_object.insert(key, value); }
    void integer(QLatin1StringView key, std::optional<qint64> value) {
        if (value) integer(key, *value);
    }
    // Refuses a number that is not finite: the whole message then fails.
    void number(QLatin1StringView key, double value);
    void number(QLatin1StringView key, std::optional<double> value) {
        if (value) number(key, *value);
    }
    void date(QLatin1StringView key, double seconds) { number(key, seconds); }
    void date(QLatin1StringView key, std::optional<double> seconds) { number(key, seconds); }
    void texts(QLatin1StringView key, const QStringList& values);
    void texts(QLatin1StringView key, const std::optional<QStringList>& values) {
        if (values) texts(key, *values);
    }

    template <RemoteEnumeration E>
    void enumeration(QLatin1StringView key, E value) {
        m_object.insert(key, rawValue(value));
    }
    template <RemoteEnumeration E>
    void enumeration(QLatin1StringView key, std::optional<E> value) {
        if (value) enumeration(key, *value);
    }

    template <class T>
    void record(QLatin1StringView key, const T& value) {
        m_state.path.push_back({key});
        m_object.insert(key, nested(value));
        m_state.path.pop_back();
    }
    template <class T>
    void record(QLatin1StringView key, const std::optional<T>& value) {
        if (value) record(key, *value);
    }
    template <class T>
    void records(QLatin1StringView key, const QList<T>& values) {
        QJsonArray array;
        m_state.path.push_back({key});
        for (qsizetype i = 0; i < values.size(); ++i) {
            m_state.path.push_back({{}, i});
            array.append(nested(values[i]));
            m_state.path.pop_back();
        }
        m_state.path.pop_back();
        m_object.insert(key, array);
    }
    template <class T>
    void records(QLatin1StringView key, const std::optional<QList<T>>& values) {
        if (values) records(key, *values);
    }

    template <class T>
    QJsonObject nested(const T& value) {
        RemoteObjectWriter writer(m_state);
        value.encode(writer);
        return writer.take();
    }

private:
    RemoteCodingDetail::State& m_state;
    QJsonObject m_object;
};

// A fresh writer with the protocol's settings: compact UTF-8 JSON.
class RemoteJsonWriter {
public:
    template <class T>
    std::expected<QJsonObject, RemoteCodingError> encodeObject(const T& value) const {
        RemoteCodingDetail::State state;
        RemoteObjectWriter writer(state);
        value.encode(writer);
        if (state.error) return std::unexpected(*state.error);
        return writer.take();
    }

    // No text at all when any value inside cannot be written.
    template <class T>
    std::expected<QByteArray, RemoteCodingError> encode(const T& value) const {
        const std::expected<QJsonObject, RemoteCodingError> object = encodeObject(value);
        if (!object) return std::unexpected(object.error());
        return compact(*object);
    }

private:
    static QByteArray compact(const QJsonObject& object);
};

// A fresh reader with the protocol's settings.
class RemoteJsonReader {
public:
    template <class T>
    std::expected<T, RemoteCodingError> decodeObject(const QJsonObject& object) const {
        RemoteCodingDetail::State state;
        RemoteObjectReader reader(state, object);
        T value = T::decode(reader);
        if (state.error) return std::unexpected(*state.error);
        return value;
    }

    template <class T>
    std::expected<T, RemoteCodingError> decode(const QByteArray& json) const {
        const std::expected<QJsonObject, RemoteCodingError> object = parse(json);
        if (!object) return std::unexpected(object.error());
        return decodeObject<T>(*object);
    }

    // The text as one JSON object, or the reader's error.
    static std::expected<QJsonObject, RemoteCodingError> parse(const QByteArray& json);
};

struct RemoteCoding {
    RemoteCoding() = delete;
    static RemoteJsonWriter encoder() { return {}; }
    static RemoteJsonReader decoder() { return {}; }
};

}  // namespace qm
