#include "UI/Terminal/TerminalTitlePolicy.h"

#include <QList>

namespace qm::TerminalTitlePolicy {
namespace {

bool isTitleControl(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    // Marks, embeddings, overrides and isolates reorder what follows them.
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    return false;
}

}  // namespace

QString displayTitle(const QString& reported) {
    QString out;
    out.reserve(reported.size());
    bool pendingSpace = false;
    for (const char32_t c : reported.toUcs4()) {
        if (c == u'\t' || c == u'\n' || c == u'\r' || (QChar::isSpace(c) && !isTitleControl(c))) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (isTitleControl(c)) continue;
        if (pendingSpace) out.append(u' ');
        pendingSpace = false;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

}  // namespace qm::TerminalTitlePolicy
