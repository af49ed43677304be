#pragma once

#include <memory>
#include <optional>
#include <variant>

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"
#include "Canvas/Store/ImageNodePresentation.h"
#include "Core/AppShell/TerminalPresentationMode.h"

namespace qm {

class BrowserNodeModel;
class ImageNodeModel;

// A terminal card names its session; it never holds it, so a card can outlive it.
struct TerminalNodeContent {
    QUuid sessionID;
    AgentKind agent = AgentKind::shell;
};

// Image and browser cards share their model: every copy of the card edits the same one.
struct ImageNodeContent {
    std::shared_ptr<ImageNodeModel> model;
};

struct BrowserNodeContent {
    std::shared_ptr<BrowserNodeModel> model;
};

using NodeContent = std::variant<TerminalNodeContent, ImageNodeContent, BrowserNodeContent>;

// A card on the canvas, copied by value. A terminal card's id equals its session's
// (and its native chat's); an image or browser card's equals its model's. Position is
// the top-left corner in canvas points; a larger z draws in front.
struct CanvasNode {
    QUuid id;
    NodeContent content;
    QString title;
    QPointF position;
    QSizeF size;
    double z = 0;
    // How an agent card shows its agent; image and browser cards carry `terminal`.
    TerminalPresentationMode presentation = TerminalPresentationMode::terminal;
    std::optional<ImageNodePresentation> imagePresentation;
    // Why a saved agent card could not be reopened.
    std::optional<QString> restorationFailure;

    bool isTerminal() const { return std::holds_alternative<TerminalNodeContent>(content); }
    bool isImage() const { return std::holds_alternative<ImageNodeContent>(content); }
    bool isBrowser() const { return std::holds_alternative<BrowserNodeContent>(content); }
};

}  // namespace qm
