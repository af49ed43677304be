#include "Cognition/OnDevice/SchemaGrammar.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace qm {

namespace {

using Kind = OnDeviceGenerationSchema::Kind;

// Integers are held to 18 digits, which every 64-bit bound of interest fits.
constexpr qint64 kLargestMagnitude = 999'999'999'999'999'999;

enum class Outcome {
    failed,  // the text cannot continue into an instance
    ranOut,  // the text ended inside the value
    done,    // the value is whole; the cursor is past it
};

class Reader {
public:
    explicit Reader(QByteArrayView text) : m_text(text) {}

    // Whether the text ended inside a number that may also end there.
    bool endedInWholeNumber = false;

    // Where the text ended inside a value of a closed set: the rest of each member's form.
    std::vector<QByteArray> closedRests;

    // Where the text ended between an object's members: what must come next, if only one thing may.
    QByteArray forced;

    Outcome value(const OnDeviceGenerationSchema& node) {
        switch (node.kind) {
        case Kind::object: return object(node);
        case Kind::choice:
        case Kind::boolean: return closed(node);
        case Kind::string: return string(nullptr);
        case Kind::integer: return integer(node.integerRange);
        case Kind::number: return number();
        case Kind::array: return array(node);
        }
        return Outcome::failed;
    }
    bool atEnd() const { return m_at >= m_text.size(); }

private:
    std::optional<char> peek() const {
        if (atEnd()) return std::nullopt;
        return m_text[m_at];
    }
    // One byte that must be `expected`.
    Outcome expect(char expected) {
        if (atEnd()) return Outcome::ranOut;
        if (m_text[m_at] != expected) return Outcome::failed;
        ++m_at;
        return Outcome::done;
    }
    void optionalSpace() {
        if (peek() == ' ')
            ++m_at;
        else if (atEnd())
            m_spaceMayLeadAt = m_at;
    }

    Outcome closed(const OnDeviceGenerationSchema& node) {
        const qsizetype start = m_at;
        const bool spaceMayLead = atEnd() && start == m_spaceMayLeadAt;
        std::vector<QByteArray> forms;
        if (node.kind == Kind::boolean) {
            forms = {"true", "false"};
        } else {
            for (const QString& choice : node.choices) forms.push_back('"' + escaped(choice) + '"');
        }
        const Outcome outcome = node.kind == Kind::boolean ? literalAmong({"true", "false"}) : choice(node);
        if (outcome != Outcome::ranOut) return outcome;
        const QByteArrayView read = m_text.sliced(start);
        for (const QByteArray& form : forms) {
            if (!QByteArrayView(form).startsWith(read) || form.size() == read.size()) continue;
            closedRests.push_back((spaceMayLead ? QByteArray(" ") : QByteArray()) + form.sliced(read.size()));
        }
        return outcome;
    }

    // `{`, the members in order, `}`. A member may be any of the properties from the next
    // one up to and including the next required one.
    Outcome object(const OnDeviceGenerationSchema& node) {
        if (atEnd()) forced = "{";
        if (Outcome o = expect('{'); o != Outcome::done) return o;
        const std::vector<OnDeviceGenerationSchema::Property>& properties = node.properties;
        std::size_t next = 0;
        bool first = true;
        while (true) {
            bool restOptional = true;
            for (std::size_t i = next; i < properties.size(); ++i)
                restOptional = restOptional && properties[i].isOptional;
            if (atEnd()) {
                if (next >= properties.size())
                    forced = "}";
                else if (!properties[next].isOptional)
                    forced = (first ? QByteArray("\"") : QByteArray(", \"")) + escaped(properties[next].name) + "\":";
                return Outcome::ranOut;
            }
            if (peek() == '}') {
                if (!restOptional) return Outcome::failed;
                ++m_at;
                return Outcome::done;
            }
            if (next >= properties.size()) return Outcome::failed;
            if (!first) {
                if (Outcome o = expect(','); o != Outcome::done) return o;
                optionalSpace();
            }
            std::vector<const QByteArray*> names;
            std::vector<QByteArray> encoded;
            encoded.reserve(properties.size() - next);
            std::size_t last = next;
            for (; last < properties.size(); ++last) {
                encoded.push_back(escaped(properties[last].name));
                if (!properties[last].isOptional) break;
            }
            for (const QByteArray& name : encoded) names.push_back(&name);
            QByteArray key;
            if (Outcome o = string(&names, &key); o != Outcome::done) return o;
            std::size_t chosen = next;
            while (chosen < properties.size() && escaped(properties[chosen].name) != key) ++chosen;
            if (chosen >= properties.size()) return Outcome::failed;
            if (Outcome o = expect(':'); o != Outcome::done) return o;
            optionalSpace();
            if (Outcome o = value(properties[chosen].schema); o != Outcome::done) return o;
            next = chosen + 1;
            first = false;
        }
    }

    Outcome choice(const OnDeviceGenerationSchema& node) {
        std::vector<QByteArray> encoded;
        for (const QString& choice : node.choices) encoded.push_back(escaped(choice));
        std::vector<const QByteArray*> allowed;
        for (const QByteArray& choice : encoded) allowed.push_back(&choice);
        return string(&allowed);
    }

    // A JSON string; with `allowed`, only one whose escaped body is one of those. `body`
    // receives the escaped body read.
    Outcome string(const std::vector<const QByteArray*>* allowed, QByteArray* body = nullptr) {
        if (Outcome o = expect('"'); o != Outcome::done) return o;
        const qsizetype start = m_at;
        // With a closed set, every byte read, an escape's too, must keep the body a beginning of one.
        const auto stillAllowed = [&] {
            if (!allowed) return true;
            const QByteArrayView read = m_text.sliced(start, m_at - start);
            for (const QByteArray* candidate : *allowed)
                if (QByteArrayView(*candidate).startsWith(read)) return true;
            return false;
        };
        int continuation = 0;  // UTF-8 bytes still owed to the character begun
        while (true) {
            if (!stillAllowed()) return Outcome::failed;
            if (atEnd()) return Outcome::ranOut;
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (continuation > 0) {
                if ((byte & 0xC0) != 0x80) return Outcome::failed;
                --continuation;
                ++m_at;
                continue;
            }
            if (byte == '"') {
                const QByteArrayView read = m_text.sliced(start, m_at - start);
                if (allowed) {
                    bool exact = false;
                    for (const QByteArray* candidate : *allowed) exact = exact || read == QByteArrayView(*candidate);
                    if (!exact) return Outcome::failed;
                }
                if (body) *body = read.toByteArray();
                ++m_at;
                return Outcome::done;
            }
            if (byte < 0x20 || byte == 0x7F) return Outcome::failed;
            if (byte == '\\') {
                ++m_at;
                if (!stillAllowed()) return Outcome::failed;
                if (atEnd()) return Outcome::ranOut;
                const char escape = m_text[m_at];
                if (escape == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        ++m_at;
                        if (!stillAllowed()) return Outcome::failed;
                        if (atEnd()) return Outcome::ranOut;
                        if (!std::isxdigit(static_cast<unsigned char>(m_text[m_at]))) return Outcome::failed;
                    }
                } else if (!QByteArrayView("\"\\/bfnrt").contains(escape)) {
                    return Outcome::failed;
                }
                ++m_at;
                continue;
            }
            if (byte >= 0x80) {
                if (byte >= 0xC2 && byte <= 0xDF)
                    continuation = 1;
                else if (byte >= 0xE0 && byte <= 0xEF)
                    continuation = 2;
                else if (byte >= 0xF0 && byte <= 0xF4)
                    continuation = 3;
                else
                    return Outcome::failed;
            }
            ++m_at;
        }
    }

    Outcome literalAmong(std::initializer_list<const char*> literals) {
        const QByteArrayView rest = m_text.sliced(m_at);
        for (const char* literal : literals) {
            const QByteArrayView word(literal);
            if (rest.startsWith(word)) {
                m_at += word.size();
                return Outcome::done;
            }
            if (word.startsWith(rest)) {
                m_at = m_text.size();
                return Outcome::ranOut;
            }
        }
        return Outcome::failed;
    }

    Outcome integer(const std::optional<std::pair<qint64, qint64>>& range) {
        const qint64 low = range ? std::max(range->first, -kLargestMagnitude) : -kLargestMagnitude;
        const qint64 high = range ? std::min(range->second, kLargestMagnitude) : kLargestMagnitude;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++m_at;
        }
        QByteArray digits;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) digits += m_text[m_at++];
        if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return Outcome::failed;
        if (negative && digits == "0") return Outcome::failed;
        const qint64 magnitude = digits.isEmpty() ? 0 : digits.toLongLong();
        // Whether some integer of the range is written starting so.
        bool reachable = false;
        if (digits.isEmpty()) {
            reachable = negative ? low < 0 : true;
        } else {
            qint64 scale = 1;
            for (qsizetype more = 0; digits.size() + more <= 18; ++more, scale *= 10) {
                if (digits == "0" && more > 0) break;
                const qint64 first = magnitude * scale;
                const qint64 last = first + scale - 1;
                const qint64 from = negative ? -last : first;
                const qint64 to = negative ? -first : last;
                if (from <= high && to >= low) {
                    reachable = true;
                    break;
                }
                if (scale > kLargestMagnitude / 10) break;
            }
        }
        if (!reachable) return Outcome::failed;
        const bool whole = !digits.isEmpty() && (negative ? -magnitude : magnitude) >= low &&
                           (negative ? -magnitude : magnitude) <= high;
        if (atEnd()) {
            endedInWholeNumber = whole;
            return Outcome::ranOut;
        }
        return whole ? Outcome::done : Outcome::failed;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, at most 24 bytes.
    Outcome number() {
        const qsizetype start = m_at;
        enum class State { sign, zero, whole, point, fraction, exponent, exponentSign, exponentDigits };
        State state = State::sign;
        const auto accepting = [&state] {
            return state == State::zero || state == State::whole || state == State::fraction ||
                   state == State::exponentDigits;
        };
        if (peek() == '-') ++m_at;
        while (true) {
            if (m_at - start > 24) return Outcome::failed;
            if (atEnd()) {
                endedInWholeNumber = accepting();
                return Outcome::ranOut;
            }
            const char c = m_text[m_at];
            const bool digit = std::isdigit(static_cast<unsigned char>(c));
            State next = state;
            bool moved = true;
            switch (state) {
            case State::sign:
                if (c == '0')
                    next = State::zero;
                else if (digit)
                    next = State::whole;
                else
                    moved = false;
                break;
            case State::zero:
                if (c == '.')
                    next = State::point;
                else if (c == 'e' || c == 'E')
                    next = State::exponent;
                else
                    moved = false;
                break;
            case State::whole:
                if (digit)
                    next = State::whole;
                else if (c == '.')
                    next = State::point;
                else if (c == 'e' || c == 'E')
                    next = State::exponent;
                else
                    moved = false;
                break;
            case State::point:
            case State::fraction:
                if (digit)
                    next = State::fraction;
                else if (state == State::fraction && (c == 'e' || c == 'E'))
                    next = State::exponent;
                else
                    moved = false;
                break;
            case State::exponent:
                if (c == '+' || c == '-')
                    next = State::exponentSign;
                else if (digit)
                    next = State::exponentDigits;
                else
                    moved = false;
                break;
            case State::exponentSign:
            case State::exponentDigits:
                if (digit)
                    next = State::exponentDigits;
                else
                    moved = false;
                break;
            }
            if (!moved) return accepting() ? Outcome::done : Outcome::failed;
            state = next;
            ++m_at;
        }
    }

    Outcome array(const OnDeviceGenerationSchema& node) {
        if (Outcome o = expect('['); o != Outcome::done) return o;
        const qint64 minimum = node.minimumElements.value_or(0);
        const std::optional<qint64> maximum = node.maximumElements;
        qint64 count = 0;
        while (true) {
            if (atEnd()) return Outcome::ranOut;
            if (peek() == ']') {
                if (count < minimum) return Outcome::failed;
                ++m_at;
                return Outcome::done;
            }
            if (maximum && count >= *maximum) return Outcome::failed;
            if (count > 0) {
                if (Outcome o = expect(','); o != Outcome::done) return o;
                optionalSpace();
            }
            if (!node.items) return Outcome::failed;
            if (Outcome o = value(*node.items); o != Outcome::done) return o;
            ++count;
        }
    }

public:
    static QByteArray escaped(const QString& text) {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return array.sliced(2, array.size() - 4);  // ["…"] without its brackets and quotes
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
    qsizetype m_spaceMayLeadAt = -1;  // where a value may still begin with a space
};

}  // namespace

QString SchemaGrammar::outline(const OnDeviceGenerationSchema& node) {
    const auto quoted = [](const QString& text) { return QString::fromUtf8('"' + Reader::escaped(text) + '"'); };
    switch (node.kind) {
    case Kind::object: {
        QStringList members;
        for (const OnDeviceGenerationSchema::Property& property : node.properties) {
            QString member = quoted(property.name) + QStringLiteral(": ") + outline(property.schema);
            if (property.isOptional) member += QStringLiteral(" (optional)");
            if (property.description && !property.description->isEmpty())
                member += QStringLiteral(" (") + *property.description + QLatin1Char(')');
            members.append(member);
        }
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Kind::choice: {
        QStringList choices;
        for (const QString& choice : node.choices) choices.append(quoted(choice));
        return choices.join(QStringLiteral(" | "));
    }
    case Kind::string: return QStringLiteral("string");
    case Kind::boolean: return QStringLiteral("true | false");
    case Kind::integer:
        return node.integerRange
                   ? QStringLiteral("integer %1 to %2").arg(node.integerRange->first).arg(node.integerRange->second)
                   : QStringLiteral("integer");
    case Kind::number: return QStringLiteral("number");
    case Kind::array:
        return QLatin1Char('[') + (node.items ? outline(*node.items) : QString()) + QStringLiteral(", …]");
    }
    return {};
}

TextConstraint::Verdict SchemaGrammar::judge(QByteArrayView text) const {
    Reader reader(text);
    switch (reader.value(m_root)) {
    case Outcome::failed: return Verdict::invalid;
    case Outcome::ranOut:
        // Only a bare number may end where its digits do; inside anything else the text is unclosed.
        return reader.endedInWholeNumber && (m_root.kind == Kind::integer || m_root.kind == Kind::number)
                   ? Verdict::either
                   : Verdict::prefix;
    case Outcome::done: return reader.atEnd() ? Verdict::complete : Verdict::invalid;
    }
    return Verdict::invalid;
}

QByteArray SchemaGrammar::forcedText(QByteArrayView text) const {
    Reader reader(text);
    if (reader.value(m_root) != Outcome::ranOut) return {};
    return reader.forced;
}

std::vector<QByteArray> SchemaGrammar::closedChoices(QByteArrayView text) const {
    Reader reader(text);
    if (reader.value(m_root) != Outcome::ranOut) return {};
    return reader.closedRests;
}

}  // namespace qm
