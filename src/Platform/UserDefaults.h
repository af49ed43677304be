#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include <QByteArray>
#include <QString>

namespace qm {

// A stored value keeps its kind: the text "49" is not the integer 49, and
// true is not 1.
using DefaultsValue = std::variant<bool, qint64, double, QString, QByteArray>;

// The application's user defaults: a flat store of typed values by key that
// survives restarts. Implementations are safe to call from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults();

    // The stored value, or nothing when the key is absent.
    virtual std::optional<DefaultsValue> object(const QString& key) const = 0;
    virtual void setObject(const QString& key, const DefaultsValue& value) = 0;
    // Removing an absent key does nothing.
    virtual void removeObject(const QString& key) = 0;

    bool contains(const QString& key) const { return object(key).has_value(); }

    // The value only when it is stored as exactly this kind.
    template <typename T>
    std::optional<T> stored(const QString& key) const {
        const auto value = object(key);
        if (!value) return std::nullopt;
        if (const T* typed = std::get_if<T>(&*value)) return *typed;
        return std::nullopt;
    }

    // The platform's Boolean reading: a number is true when not zero, a text
    // when it says "YES" or "true" (any case) or is a non-zero integer;
    // anything else, and an absent key, is false.
    bool boolValue(const QString& key) const;
    // The platform's string reading: a text as it is, a number as its decimal
    // text; nothing for an absent key or data.
    std::optional<QString> string(const QString& key) const;

    // Typed writes. Other argument types are refused at compile time so that
    // a literal like "x" or 49 cannot silently pick the wrong kind.
    void set(const QString& key, bool value) { setObject(key, DefaultsValue(std::in_place_type<bool>, value)); }
    void set(const QString& key, qint64 value) { setObject(key, DefaultsValue(std::in_place_type<qint64>, value)); }
    void set(const QString& key, double value) { setObject(key, DefaultsValue(std::in_place_type<double>, value)); }
    void set(const QString& key, const QString& value) {
        setObject(key, DefaultsValue(std::in_place_type<QString>, value));
    }
    void set(const QString& key, const QByteArray& value) {
        setObject(key, DefaultsValue(std::in_place_type<QByteArray>, value));
    }
    template <typename T>
    void set(const QString& key, T value) = delete;
};

}  // namespace qm
