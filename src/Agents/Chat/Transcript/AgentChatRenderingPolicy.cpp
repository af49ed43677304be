#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"

#include <algorithm>

#include "Foundation/Text/UnicodeText.h"

namespace qm {

AgentChatRenderingPolicy::MessageWindow AgentChatRenderingPolicy::messageWindow(qsizetype totalCount,
                                                                                qsizetype requestedPage,
                                                                                qsizetype pageSize) {
    const qsizetype total = std::max<qsizetype>(totalCount, 0);
    const qsizetype size = std::max<qsizetype>(pageSize, 1);
    // (total + size - 1) / size, without overflowing for the largest totals.
    const qsizetype pages = total / size + (total % size != 0 ? 1 : 0);
    const qsizetype pageCount = std::max<qsizetype>(pages, 1);
    const qsizetype page = std::clamp<qsizetype>(requestedPage, 0, pageCount - 1);
    // page < pageCount, so page * size never exceeds total and cannot overflow.
    const qsizetype end = std::max<qsizetype>(total - page * size, 0);
    const qsizetype start = std::max<qsizetype>(end - size, 0);
    return MessageWindow{
        .range = {.lower = start, .upper = end}, .page = page, .pageCount = pageCount, .totalCount = total};
}

namespace {

enum class RenderedTextEnd { head, tail };

// At most `limit` user-perceived characters of the text (at least one), from its start or
// its end; a cut tail begins with an ellipsis.
AgentChatRenderingPolicy::RenderedText renderedEnd(const QString& text, qsizetype limit, RenderedTextEnd kept) {
    const qsizetype shown = std::max<qsizetype>(limit, 1);
    // Short texts, the common case, need no segmentation: a character is at least one unit.
    if (text.size() <= shown) {
        const qsizetype total = UnicodeText::characterCount(text);
        return {.text = text, .shownCharacters = total, .totalCharacters = total};
    }
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    const qsizetype total = boundaries.size() - 1;
    if (total <= shown) return {.text = text, .shownCharacters = total, .totalCharacters = total};
    if (kept == RenderedTextEnd::head)
        return {.text = text.left(boundaries[shown]), .shownCharacters = shown, .totalCharacters = total};
    return {
        .text = u'\u2026' + text.sliced(boundaries[total - shown]), .shownCharacters = shown, .totalCharacters = total};
}

}  // namespace

AgentChatRenderingPolicy::RenderedText AgentChatRenderingPolicy::renderedText(const QString& text, qsizetype limit) {
    return renderedEnd(text, limit, RenderedTextEnd::head);
}

AgentChatRenderingPolicy::RenderedText AgentChatRenderingPolicy::renderedTail(const QString& text, qsizetype limit) {
    return renderedEnd(text, limit, RenderedTextEnd::tail);
}

qsizetype AgentChatRenderingPolicy::windowRevealing(qsizetype matchEnd, qsizetype current) {
    const qsizetype end = std::max<qsizetype>(matchEnd, 1);
    const qsizetype needed = (end + characterWindowStep - 1) / characterWindowStep * characterWindowStep;
    return std::max({characterWindowStep, current, needed});
}

}  // namespace qm
