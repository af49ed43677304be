#include "PersonalDataServer/VCardText.h"

#include <algorithm>
#include <cctype>

namespace qm {
namespace {

enum class Field { none, uid, name, phone, email };

bool named(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && std::ranges::equal(name, wanted, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

Field fieldOf(std::string_view name) {
    // A group ("item1.TEL") names no other field.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    if (named(name, "UID")) return Field::uid;
    if (named(name, "FN")) return Field::name;
    if (named(name, "TEL")) return Field::phone;
    if (named(name, "EMAIL")) return Field::email;
    return Field::none;
}

// Where the value starts: after the first colon outside a quoted parameter value.
std::string_view::size_type valueStart(std::string_view line, std::string_view::size_type from) {
    bool quoted = false;
    for (auto at = from; at < line.size(); ++at) {
        if (line[at] == '"')
            quoted = !quoted;
        else if (line[at] == ':' && !quoted)
            return at + 1;
    }
    return std::string_view::npos;
}

bool blank(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The value with its folds joined and its escapes read.
QString valueText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::string_view::size_type at = 0; at < value.size(); ++at) {
        const char c = value[at];
        if (c == '\r') continue;
        if (c == '\n') {
            // A fold: the break and the one space or tab after it.
            ++at;
            continue;
        }
        if (c == '\\' && at + 1 < value.size()) {
            const char next = value[++at];
            if (next == 'n' || next == 'N')
                out += '\n';
            else if (next == ',' || next == ';' || next == '\\' || next == ':')
                out += next;
            else
                out += {c, next};
            continue;
        }
        out += c;
    }
    return QString::fromUtf8(out.data(), qsizetype(out.size())).trimmed();
}

}  // namespace

VCardFields readVCardFields(std::string_view text, qsizetype kept) {
    VCardFields fields;
    std::string_view::size_type at = 0;
    while (at < text.size()) {
        // A line goes on past each break that a space or tab follows.
        auto end = at;
        for (;;) {
            end = text.find('\n', end);
            if (end == std::string_view::npos || end + 1 >= text.size() ||
                (text[end + 1] != ' ' && text[end + 1] != '\t'))
                break;
            ++end;
        }
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const auto nameEnd = line.find_first_of(";:");
        if (nameEnd == std::string_view::npos) continue;
        const Field field = fieldOf(line.substr(0, nameEnd));
        if (field == Field::none) continue;
        const auto start = valueStart(line, nameEnd);
        if (start == std::string_view::npos) continue;
        const std::string_view value = line.substr(start);
        if (field == Field::uid || field == Field::name) {
            (field == Field::uid ? fields.uid : fields.name) = valueText(value);
            continue;
        }
        QStringList& values = field == Field::phone ? fields.phones : fields.emails;
        qsizetype& leftOut = field == Field::phone ? fields.phonesLeftOut : fields.emailsLeftOut;
        if (values.size() >= kept) {
            if (!blank(value)) ++leftOut;
            continue;
        }
        if (QString read = valueText(value); !read.isEmpty()) values.append(std::move(read));
    }
    return fields;
}

}  // namespace qm
