#include "Canvas/Store/PresentationDeferralPolicy.h"

#include <array>

namespace qm::PresentationDeferralPolicy {

namespace {

const std::array<QStringView, 2> kKeywords = {u"pasted", u"image"};

// A word character as regular expressions count them.
bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c == u'_' || c.category() == QChar::Punctuation_Connector;
}

}  // namespace

bool holdsAttachmentPlaceholder(QStringView draft) {
    const qsizetype size = draft.size();
    // The first "]" or line end at or after where the last search stopped. Keywords
    // hold neither, so every later bracket before it ends at the same place: the
    // scan never goes over the same text twice.
    qsizetype end = -1;
    for (qsizetype open = draft.indexOf(u'['); open >= 0; open = draft.indexOf(u'[', open + 1)) {
        const QStringView rest = draft.sliced(open + 1);
        for (const QStringView keyword : kKeywords) {
            if (!rest.startsWith(keyword, Qt::CaseInsensitive)) continue;
            const qsizetype after = open + 1 + keyword.size();
            if (after < size && isWordCharacter(draft.at(after))) continue;
            if (end < after) {
                end = after;
                while (end < size && draft.at(end) != u']' && draft.at(end) != u'\n') ++end;
            }
            if (end < size && draft.at(end) == u']') return true;
        }
    }
    return false;
}

}  // namespace qm::PresentationDeferralPolicy
