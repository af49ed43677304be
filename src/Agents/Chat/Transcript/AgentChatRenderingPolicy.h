#pragma once

#include <QString>
#include <QtGlobal>

namespace qm {

// Which slice of a long list a chat view renders, pages counted back from the newest end:
// page 0 holds the last items. Arithmetic only, so a view builds one page of rows however
// long the chat is. Pure; any thread.
namespace AgentChatRenderingPolicy {

// The transcript view pages messages by this many, an agent message's row its blocks.
inline constexpr qsizetype transcriptPageSize = 12;
inline constexpr qsizetype messageBlockPageSize = 8;

struct MessageWindow {
    // A half-open range of item positions: `lower` included, `upper` excluded.
    struct Range {
        qsizetype lower = 0;
        qsizetype upper = 0;

        qsizetype count() const { return upper - lower; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    Range range;
    // The page shown after clamping; 0 is the newest.
    qsizetype page = 0;
    // At least 1.
    qsizetype pageCount = 1;
    // Never negative.
    qsizetype totalCount = 0;

    friend bool operator==(const MessageWindow&, const MessageWindow&) = default;
};

// A negative total counts as 0, a page size below 1 as 1, a negative page as 0 and a page
// past the oldest as the oldest, which may be shorter than the others.
MessageWindow messageWindow(qsizetype totalCount, qsizetype requestedPage, qsizetype pageSize);

// Long texts are drawn through a window of user-perceived characters that starts here and
// grows by the same step per press of a show-more button.
inline constexpr qsizetype characterWindowStep = 8000;

// The drawn part of a long text.
struct RenderedText {
    QString text;
    // Characters drawn, and characters of the whole text.
    qsizetype shownCharacters = 0;
    qsizetype totalCharacters = 0;

    qsizetype remainingCharacters() const { return totalCharacters - shownCharacters; }
    friend bool operator==(const RenderedText&, const RenderedText&) = default;
};

// The first `limit` characters of `text` (a limit below 1 counts as 1), never cutting a
// character apart; the whole text when it is no longer.
RenderedText renderedText(const QString& text, qsizetype limit);
// While a text still streams its newest words are drawn: "…" and the last `limit` characters
// (a limit below 1 counts as 1), never cutting a character apart; the whole text when it is
// no longer. The ellipsis is not counted as a shown character.
RenderedText renderedTail(const QString& text, qsizetype limit);

// The window that shows a match ending `matchEnd` characters into its text: the multiple of
// the step that reaches past it, never below `current` or one step.
qsizetype windowRevealing(qsizetype matchEnd, qsizetype current);

}  // namespace AgentChatRenderingPolicy

}  // namespace qm
