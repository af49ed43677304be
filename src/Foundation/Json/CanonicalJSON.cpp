#include "Foundation/Json/CanonicalJSON.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <QJsonArray>

#include "Foundation/Json/JsonLikeValue.h"

namespace qm {

QString describe(CanonicalJSONError error) {
    switch (error) {
    case CanonicalJSONError::unsupportedValue: return QStringLiteral("The value cannot be represented as JSON.");
    case CanonicalJSONError::nonFiniteNumber: return QStringLiteral("NaN and infinity cannot be represented as JSON.");
    case CanonicalJSONError::duplicateNormalizedKey:
        return QStringLiteral("Two keys normalize to the same canonical key.");
    case CanonicalJSONError::nestingTooDeep:
        return QStringLiteral("The value is nested more than %1 levels deep.").arg(CanonicalJSON::maxNestingDepth);
    }
    return {};
}

namespace CanonicalJSON {
namespace {

using Failure = std::optional<CanonicalJSONError>;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendEscape(QByteArray& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (byte) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '/': out.append("\\/", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: {
        const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
        out.append(escaped, sizeof escaped);
    }
    }
}

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\' || byte == '/'; }

// ECMAScript Number::toString over the shortest round-trip digits.
Failure appendNumber(QByteArray& out, double value) {
    if (!std::isfinite(value)) return CanonicalJSONError::nonFiniteNumber;
    if (value == 0) {
        out.append('0');  // -0 included
        return std::nullopt;
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (written.ec != std::errc()) return CanonicalJSONError::unsupportedValue;
    const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));

    const bool negative = text.front() == '-';
    const size_t exponentAt = text.find('e');
    std::string digits;
    for (const char c : text.substr(negative ? 1 : 0, exponentAt - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const std::string_view exponentText = text.substr(exponentAt + 1);
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);

    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // position of the decimal point after the first digit
    std::string result = negative ? "-" : "";
    if (k <= n && n <= 21) {
        result += digits;
        result.append(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        result += digits.substr(0, static_cast<size_t>(n));
        result += '.';
        result += digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        result += "0.";
        result.append(static_cast<size_t>(-n), '0');
        result += digits;
    } else {
        result += digits.front();
        if (k > 1) {
            result += '.';
            result += digits.substr(1);
        }
        result += 'e';
        result += n - 1 >= 0 ? '+' : '-';
        result += std::to_string(std::abs(n - 1));
    }
    out.append(result.data(), static_cast<qsizetype>(result.size()));
    return std::nullopt;
}

class Encoder {
public:
    QByteArray text;

    // `depth`: the arrays and objects around this value.
    Failure value(const QJsonValue& json, int depth) {
        switch (json.type()) {
        case QJsonValue::Null: text.append("null"); return std::nullopt;
        case QJsonValue::Bool: text.append(json.toBool() ? "true" : "false"); return std::nullopt;
        case QJsonValue::Double: {
            // Qt keeps integral numbers as 64-bit integers; only the rest are doubles.
            const QVariant number = json.toVariant();
            if (number.metaType().id() == QMetaType::LongLong) {
                text.append(QByteArray::number(number.toLongLong()));
                return std::nullopt;
            }
            return appendNumber(text, json.toDouble());
        }
        case QJsonValue::String: return string(json.toString());
        case QJsonValue::Array: {
            if (depth >= maxNestingDepth) return CanonicalJSONError::nestingTooDeep;
            const QJsonArray array = json.toArray();
            text.append('[');
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (i > 0) text.append(',');
                if (auto failed = value(array.at(i), depth + 1)) return failed;
            }
            text.append(']');
            return std::nullopt;
        }
        case QJsonValue::Object: {
            if (depth >= maxNestingDepth) return CanonicalJSONError::nestingTooDeep;
            const QJsonObject object = json.toObject();
            std::vector<std::pair<QString, QJsonValue>> members;
            members.reserve(static_cast<size_t>(object.size()));
            for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), it.value());
            return dictionary(members, depth);
        }
        case QJsonValue::Undefined: break;
        }
        return CanonicalJSONError::unsupportedValue;
    }

    Failure value(const QVariant& variant, int depth) {
        using JsonLikeValue::Kind;
        switch (JsonLikeValue::kindOf(variant)) {
        case Kind::null: text.append("null"); return std::nullopt;
        case Kind::boolean: text.append(variant.toBool() ? "true" : "false"); return std::nullopt;
        case Kind::signedInteger: text.append(QByteArray::number(variant.toLongLong())); return std::nullopt;
        case Kind::unsignedInteger: text.append(QByteArray::number(variant.toULongLong())); return std::nullopt;
        case Kind::floatingPoint: return appendNumber(text, variant.toDouble());
        case Kind::string: return string(variant.toString());
        case Kind::array: {
            if (depth >= maxNestingDepth) return CanonicalJSONError::nestingTooDeep;
            const QVariantList list = JsonLikeValue::elements(variant);
            text.append('[');
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (i > 0) text.append(',');
                if (auto failed = value(list.at(i), depth + 1)) return failed;
            }
            text.append(']');
            return std::nullopt;
        }
        case Kind::dictionary: {
            if (depth >= maxNestingDepth) return CanonicalJSONError::nestingTooDeep;
            auto members = JsonLikeValue::entries(variant);
            if (!members) return CanonicalJSONError::unsupportedValue;
            return dictionary(*members, depth);
        }
        case Kind::json: return value(JsonLikeValue::toJson(variant), depth);
        case Kind::unsupported: break;
        }
        return CanonicalJSONError::unsupportedValue;
    }

    // The members of an object at `depth`, already checked to fit.
    template <typename Value>
    Failure dictionary(const std::vector<std::pair<QString, Value>>& members, int depth) {
        struct Member {
            QString name;    // NFC
            QByteArray key;  // its UTF-8, whose byte order is code point order
            const Value* value;
        };
        std::vector<Member> sorted;
        sorted.reserve(members.size());
        for (const auto& [key, memberValue] : members) {
            if (!isValidUnicode(key)) return CanonicalJSONError::unsupportedValue;
            QString normalized = key.normalized(QString::NormalizationForm_C);
            QByteArray utf8 = normalized.toUtf8();
            sorted.push_back({std::move(normalized), std::move(utf8), &memberValue});
        }
        std::sort(sorted.begin(), sorted.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
        const auto repeated = std::adjacent_find(sorted.begin(), sorted.end(),
                                                 [](const Member& a, const Member& b) { return a.key == b.key; });
        if (repeated != sorted.end()) return CanonicalJSONError::duplicateNormalizedKey;

        text.append('{');
        bool first = true;
        for (const Member& member : sorted) {
            if (!first) text.append(',');
            first = false;
            if (!appendQuoted(text, member.name)) return CanonicalJSONError::unsupportedValue;
            text.append(':');
            if (auto failed = value(*member.value, depth + 1)) return failed;
        }
        text.append('}');
        return std::nullopt;
    }

private:
    Failure string(const QString& raw) {
        if (!isValidUnicode(raw) || !appendQuoted(text, raw.normalized(QString::NormalizationForm_C)))
            return CanonicalJSONError::unsupportedValue;
        return std::nullopt;
    }
};

template <typename Input>
std::expected<QByteArray, CanonicalJSONError> run(const Input& input) {
    Encoder encoder;
    if (auto failed = encoder.value(input, 0)) return std::unexpected(*failed);
    return std::move(encoder.text);
}

}  // namespace

bool isValidUnicode(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (isHighSurrogate(unit)) {
            if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1].unicode())) return false;
            ++i;
        } else if (isLowSurrogate(unit)) {
            return false;
        }
    }
    return true;
}

std::expected<QByteArray, CanonicalJSONError> encode(const QJsonObject& dictionary) {
    return run(QJsonValue(dictionary));
}

std::expected<QByteArray, CanonicalJSONError> encode(const QJsonValue& value) { return run(value); }

std::expected<QByteArray, CanonicalJSONError> encode(const QVariant& value) { return run(value); }

std::expected<QByteArray, CanonicalJSONError> number(double value) {
    QByteArray text;
    if (auto failed = appendNumber(text, value)) return std::unexpected(*failed);
    return text;
}

std::expected<QByteArray, CanonicalJSONError> quote(QStringView text) {
    QByteArray out;
    if (!appendQuoted(out, text)) return std::unexpected(CanonicalJSONError::unsupportedValue);
    return out;
}

bool appendQuoted(QByteArray& out, QStringView text) {
    if (!isValidUnicode(text)) return false;
    const QByteArray utf8 = text.toUtf8();
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    out.append('"');
    // Copy plain stretches whole; only the escaped bytes go one by one.
    for (const char* next = run; next != end; ++next) {
        const auto byte = static_cast<unsigned char>(*next);
        if (!needsEscape(byte)) continue;
        out.append(run, next - run);
        appendEscape(out, byte);
        run = next + 1;
    }
    out.append(run, end - run);
    out.append('"');
    return true;
}

}  // namespace CanonicalJSON
}  // namespace qm
