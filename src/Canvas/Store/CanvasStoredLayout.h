#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"
#include "Canvas/Store/ImageNodePresentation.h"
#include "Core/AppShell/TerminalPresentationMode.h"

namespace qm {

// One card as the canvas file keeps it. Only the fields of the card's own kind are
// written; a reader takes any combination. Known as CanvasStore::StoredNode.
struct CanvasStoredNode {
    // "terminal", "image" or "browser"; another word is kept as read (the restore
    // skips such a card, a rewrite keeps it).
    QString kind;
    QUuid id;
    std::optional<AgentKind> agent;
    std::optional<QString> directory;
    std::optional<TerminalAgentLaunchConfiguration> launchConfiguration;
    std::optional<QString> imagePath;
    std::optional<QString> url;
    QString title;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<ImageNodePresentation> imagePresentation;
    std::optional<bool> supportsAutomatedMediaPlayback;
    std::optional<TerminalPresentationMode> presentation;
    std::optional<AgentChatContinuity> chatContinuity;
    std::optional<QList<AnnotationStroke>> imageStrokes;

    bool operator==(const CanvasStoredNode&) const = default;

    static inline const QString terminalKind = QStringLiteral("terminal");
    static inline const QString imageKind = QStringLiteral("image");
    static inline const QString browserKind = QStringLiteral("browser");
};

// The root of the canvas file. Known as CanvasStore::StoredLayout. As decoded, the
// optional keys hold the reader's values (no strokes, "autoGrid", "comfortable",
// gap 16) and every number is held within CanvasBoundsPolicy.
struct CanvasStoredLayout {
    QList<CanvasStoredNode> nodes;
    double offsetX = 0;
    double offsetY = 0;
    double scale = 1;
    QList<AnnotationStroke> strokes;
    CanvasLayoutMode layoutMode = CanvasLayoutMode::autoGrid;
    CanvasLayoutDensity layoutDensity = CanvasLayoutDensity::comfortable;
    double layoutGap = 16;

    bool operator==(const CanvasStoredLayout&) const = default;
};

}  // namespace qm
