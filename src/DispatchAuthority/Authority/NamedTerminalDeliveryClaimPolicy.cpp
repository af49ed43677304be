#include "DispatchAuthority/Authority/NamedTerminalDeliveryClaimPolicy.h"

#include <algorithm>

#include <QSet>
#include <QString>

#include "Foundation/Text/UnicodeText.h"

namespace qm::NamedTerminalDeliveryClaimPolicy {

namespace {

const QSet<QString> kNouns{"prompt", "message", "instruction", "instructions", "text", "draft", "request", "task"};
const QSet<QString> kVerbs{"send",       "sending", "pass",     "passing", "pause",    "paste",   "submit",
                           "submitting", "execute", "executed", "run",     "dispatch", "deliver", "forward"};
const QSet<QString> kStrongVerbs{"submit", "submitting", "execute", "executed",
                                 "run",    "dispatch",   "deliver", "forward"};

bool anyIn(const QStringList& words, const QSet<QString>& set) {
    return std::ranges::any_of(words, [&](const QString& word) { return set.contains(word); });
}

}  // namespace

bool stronglyIndicatesDelivery(const QString& utterance) {
    UnicodeText::FoldOptions options;
    options.locale = UnicodeText::FoldLocale::current;
    const QStringList words = UnicodeText::words(utterance, options);
    if (words.isEmpty()) return false;
    if (anyIn(words, kStrongVerbs)) return anyIn(words, kNouns);
    return anyIn(words, kNouns) && anyIn(words, kVerbs) && kVerbs.contains(words.first());
}

}  // namespace qm::NamedTerminalDeliveryClaimPolicy
