#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

#include <QSet>
#include <QStringList>

#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"

namespace qm::TerminalPromptInputPolicy {
namespace {

// Maximal runs of letters and digits of the folded text.
QStringList words(const QString& text) {
    QStringList found;
    QString current;
    for (const char32_t codePoint : TerminalReadinessPolicy::normalized(text).toUcs4()) {
        if (QChar::isLetterOrNumber(codePoint)) {
            current.append(QString::fromUcs4(&codePoint, 1));
        } else if (!current.isEmpty()) {
            found.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) found.append(current);
    return found;
}

bool anyIn(const QStringList& words, const QSet<QString>& set) {
    for (const QString& word : words) {
        if (set.contains(word)) return true;
    }
    return false;
}

}  // namespace

std::optional<QString> normalizedForDelivery(const QString& text) {
    QString result;
    result.reserve(text.size());
    char32_t previous = 0;
    for (const char32_t codePoint : text.toUcs4()) {
        if (codePoint == U'\r') {
            result.append(QLatin1Char(' '));
        } else if (codePoint == U'\n') {
            if (previous != U'\r') result.append(QLatin1Char(' '));
        } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
            return std::nullopt;
        } else {
            result.append(QString::fromUcs4(&codePoint, 1));
        }
        previous = codePoint;
    }
    return result;
}

bool isTransportRetryControl(const QString& text) {
    static const QSet<QString> delegation{"ask", "tell", "instruct"};
    static const QSet<QString> retryObjects{"delivery", "message",  "paste", "prompt", "send", "sending",
                                            "submit",   "terminal", "that",  "this",   "it"};
    static const QSet<QString> againVerbs{"deliver", "delivering", "do",   "pass",   "passing",    "paste", "pasting",
                                          "send",    "sending",    "sent", "submit", "submitting", "try",   "trying"};
    const QStringList found = words(text);
    if (found.isEmpty() || anyIn(found, delegation)) return false;
    if (found.contains(u"resend") || found.contains(u"resent")) return true;
    if (found.contains(u"retry")) return anyIn(found, retryObjects) || found.size() < 5;
    if (found.contains(u"again")) return anyIn(found, againVerbs);
    return false;
}

}  // namespace qm::TerminalPromptInputPolicy
