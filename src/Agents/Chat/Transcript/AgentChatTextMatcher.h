#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringView>

#include "Foundation/Text/UnicodeText.h"

namespace qm {

// One occurrence of a query in a searched text: in user-perceived characters (extended
// grapheme clusters), as a chat search match counts it, and in UTF-16 units of the same
// text, as a highlight selects it.
struct AgentChatTextMatch {
    qsizetype characterOffset = 0;
    qsizetype characterLength = 0;
    qsizetype utf16Offset = 0;
    qsizetype utf16Length = 0;

    friend bool operator==(const AgentChatTextMatch&, const AgentChatTextMatch&) = default;
};

// The one rule by which a native chat finds a query in a text: upper and lower case,
// letters with and without accents and canonically equivalent sequences (a precomposed
// letter and its decomposed form) match, without any locale; full-width and half-width
// forms stay apart. A match starts and ends between user-perceived characters, may differ
// in length from the query, and matches in one text never overlap. The transcript search
// (AgentChatSearchPolicy) counts with it and the chat views highlight with it, so what is
// counted is what is highlighted. A plain value, any thread.
class AgentChatTextMatcher {
public:
    // Walks one text's matches in order. It reads the text in place and refers to its
    // matcher, so both must outlive it.
    class Scan {
    public:
        // The next match after the previous one; none once the text holds no more.
        std::optional<AgentChatTextMatch> next();

    private:
        friend class AgentChatTextMatcher;
        // `ascii` also takes texts whose other units are punctuation that folds to itself.
        enum class Mode { none, ascii, folded };

        Scan(const AgentChatTextMatcher& matcher, QStringView text);
        std::optional<AgentChatTextMatch> nextAscii();
        std::optional<AgentChatTextMatch> nextFolded();

        const AgentChatTextMatcher* m_matcher;
        QStringView m_text;
        Mode m_mode = Mode::none;
        // Where the search goes on, in UTF-16 units and (for texts searched as ASCII) in characters.
        qsizetype m_from = 0;
        qsizetype m_characterFrom = 0;
        std::optional<UnicodeText::FoldedText> m_folded;
    };

    // The query is trimmed of white space and line breaks at both ends.
    explicit AgentChatTextMatcher(const QString& query);

    // The trimmed query.
    const QString& query() const { return m_query; }
    // A query that is empty after trimming, or that folds to nothing, matches nothing.
    bool isEmpty() const { return m_needle.isEmpty(); }

    Scan scan(QStringView text) const { return Scan(*this, text); }
    // Every match of the text, in order.
    QList<AgentChatTextMatch> matches(QStringView text) const;

private:
    QString m_query;
    // The query folded as the texts are.
    QString m_needle;
    bool m_needleIsAscii = false;
};

}  // namespace qm
