#pragma once

#include <variant>

#include <QString>
#include <QUuid>

#include "Terminal/Sessions/Launch/AgentKind.h"

namespace qm {

// A terminal card names its session; it never holds it, so a card can outlive it.
struct TerminalNodeContent {
    QUuid sessionID;
    AgentKind agent = AgentKind::shell;
};

// Image and browser payloads stay minimal until their models exist.
struct ImageNodeContent {};

struct BrowserNodeContent {
    QString currentURLString;
};

using NodeContent = std::variant<TerminalNodeContent, ImageNodeContent, BrowserNodeContent>;

// A card on the canvas. A terminal card's id equals its session's id.
struct CanvasNode {
    QUuid id;
    NodeContent content;
    QString title;
};

}  // namespace qm
