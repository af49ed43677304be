#include "Terminal/ChatTranscript/AgentChatRenderingPolicy.h"

#include <algorithm>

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

}  // namespace qm
