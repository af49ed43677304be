#pragma once

#include <optional>
#include <variant>

#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentMarkdownTablePolicy.h"

namespace qm {

// One block of a reply's Markdown as the chat draws it. Every text is still raw inline
// Markdown; the inline renderer styles it.
struct AgentMarkdownSegment {
    struct Paragraph {
        // The paragraph's lines, trimmed, joined with single spaces.
        QString text;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };
    // Any level: the level is not drawn.
    struct Heading {
        QString text;
        friend bool operator==(const Heading&, const Heading&) = default;
    };
    struct Bullets {
        QStringList items;
        friend bool operator==(const Bullets&, const Bullets&) = default;
    };
    // The source's numbers are dropped: the view numbers the items 1, 2, 3.
    struct Numbered {
        QStringList items;
        friend bool operator==(const Numbered&, const Numbered&) = default;
    };
    // One quoted line.
    struct Quote {
        QString text;
        friend bool operator==(const Quote&, const Quote&) = default;
    };
    struct Code {
        // None when the fence names none.
        std::optional<QString> language;
        // The raw lines, joined with line feeds.
        QString body;
        friend bool operator==(const Code&, const Code&) = default;
    };

    std::variant<Paragraph, Heading, Bullets, Numbered, Quote, Code, AgentMarkdownTablePolicy::Table> value;

    friend bool operator==(const AgentMarkdownSegment&, const AgentMarkdownSegment&) = default;
};

}  // namespace qm
