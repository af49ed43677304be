#include "Terminal/Tasks/AgentTaskOutcomePolicy.h"

#include <array>

#include <QStringView>

#include "Foundation/Text/DisplayText.h"

namespace qm::AgentTaskOutcomePolicy {
namespace {

constexpr qsizetype kDetailCharacters = 200;

// Enough on its own, framed or not.
const std::array<QString, 4> kUsageLimitPhrases{"usage limit reached", "hit your usage limit",
                                                "resource has been exhausted", "model is overloaded"};

const std::array<QString, 4> kErrorGlyphs{QStringLiteral("\u2717"), QStringLiteral("\u2716"), QStringLiteral("\u26A0"),
                                          QStringLiteral("\u274C")};

const std::array<QString, 5> kErrorPrefixes{"error", "fatal", "panic", "api error", "err:"};

const std::array<QStringView, 10> kHttpFailureStatusTokens{u"401", u"402", u"403", u"408", u"429",
                                                           u"500", u"502", u"503", u"504", u"529"};

// Only counted on a row that an error glyph, a status code or an error prefix frames.
const std::array<QString, 31> kFramedSignatures{
    "api error",
    "unauthorized",
    "forbidden",
    "not authenticated",
    "login required",
    "quota",
    "usage limit",
    "rate limit",
    "too many requests",
    "payment required",
    "invalid api key",
    "incorrect api key",
    "api key not valid",
    "service unavailable",
    "internal server error",
    "connection refused",
    "stream error",
    "network error",
    "billing",
    "rate_limit",
    "insufficient_quota",
    "quota_exceeded",
    "resource_exhausted",
    "usage_limit",
    "authentication_error",
    "permission_denied",
    "overloaded_error",
    "context_length_exceeded",
    "payment_required",
    "invalid_api_key",
    "rate limited",
};

template <std::size_t N>
bool containsAny(const QString& text, const std::array<QString, N>& phrases) {
    for (const QString& phrase : phrases) {
        if (text.contains(phrase)) return true;
    }
    return false;
}

bool isDigit(char32_t c) {
    return QChar::isDigit(c) || QChar::category(c) == QChar::Number_Other || QChar::category(c) == QChar::Number_Letter;
}

// A status code stands on its own: not inside a version, a port, an id, a larger
// number or a measurement such as "429ms".
bool containsHTTPFailureStatus(const QString& row) {
    const QList<uint> characters = row.toUcs4();
    const qsizetype count = characters.size();
    qsizetype index = 0;
    while (index < count) {
        if (!isDigit(characters[index])) {
            ++index;
            continue;
        }
        const qsizetype start = index;
        while (index < count && isDigit(characters[index])) ++index;
        const char32_t before = start == 0 ? U' ' : characters[start - 1];
        const char32_t after = index == count ? U' ' : characters[index];
        const bool beforeAllowed = !QChar::isLetterOrNumber(before) && before != U'.' && before != U',' &&
                                   before != U':' && before != U'/' && before != U'-' && before != U'#';
        const bool afterAllowed = !QChar::isLetter(after) && after != U',' &&
                                  !(after == U'.' && index + 1 < count && isDigit(characters[index + 1]));
        if (!beforeAllowed || !afterAllowed) continue;
        const QString token =
            QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData() + start), index - start);
        for (const QStringView status : kHttpFailureStatusTokens) {
            if (token == status) return true;
        }
    }
    return false;
}

bool lineIsErrorFramed(const QString& lower) {
    if (containsAny(lower, kErrorGlyphs)) return true;
    if (containsHTTPFailureStatus(lower)) return true;
    qsizetype start = 0;
    while (start < lower.size() && !lower.at(start).isLetterOrNumber()) {
        // A letter or digit outside the basic plane ends the skip as well.
        if (lower.at(start).isHighSurrogate() && start + 1 < lower.size() &&
            QChar::isLetterOrNumber(QChar::surrogateToUcs4(lower.at(start), lower.at(start + 1))))
            break;
        ++start;
    }
    const QStringView rest = QStringView(lower).sliced(start);
    for (const QString& prefix : kErrorPrefixes) {
        if (rest.startsWith(prefix)) return true;
    }
    return false;
}

}  // namespace

std::optional<AgentReportedError> agentReportedError(const QStringList& finalRows, int inspectedRowLimit) {
    if (inspectedRowLimit <= 0) return std::nullopt;
    QStringList rows;
    for (const QString& row : finalRows) {
        const QString trimmed = row.trimmed();
        if (!trimmed.isEmpty()) rows.append(trimmed);
    }
    const qsizetype first = std::max<qsizetype>(0, rows.size() - inspectedRowLimit);
    for (qsizetype index = rows.size() - 1; index >= first; --index) {
        const QString lower = rows[index].toLower();
        const bool reported = containsAny(lower, kUsageLimitPhrases) ||
                              (lineIsErrorFramed(lower) && containsAny(lower, kFramedSignatures));
        if (reported) return AgentReportedError{DisplayText::leadingGraphemes(rows[index], kDetailCharacters)};
    }
    return std::nullopt;
}

}  // namespace qm::AgentTaskOutcomePolicy
