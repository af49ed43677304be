#include "Orchestrator/Tools/CanvasTools.h"

#include <QJsonArray>

#include "Canvas/Store/CanvasStore.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

// Drawings sit this far outside the card they mark.
constexpr double kCanvasToolDrawingMargin = 12;
constexpr QSizeF kCanvasToolLooseRectangle{240, 150};
constexpr QSizeF kCanvasToolArrowReach{90, 70};

std::optional<QString> canvasToolText(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> canvasToolFlag(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

const QStringList& canvasToolColors() {
    static const QStringList colors{"coral", "amber", "green", "blue", "white"};
    return colors;
}

QString cardList(const QList<CanvasNode>& nodes) {
    QStringList titles;
    for (const CanvasNode& node : nodes) titles.append(node.title);
    return ToolResults::jsonList(titles);
}

}  // namespace

CanvasTools::CanvasTools(const ToolRouter::Services& services) : m_services(services) {}

TerminalSession* CanvasTools::terminalSession(const QJsonObject& args, QLatin1String key) const {
    const auto reference = canvasToolText(args, key);
    if (!reference || reference->trimmed().isEmpty() || !m_services.terminals) return nullptr;
    return m_services.terminals->findSession(reference->trimmed());
}

std::optional<CanvasNode> CanvasTools::referencedNode(const QString& reference) const {
    const QString wanted = reference.trimmed();
    if (wanted.isEmpty()) return std::nullopt;
    const QUuid id = QUuid::fromString(wanted);
    if (!id.isNull()) return m_services.canvas->node(id);
    std::optional<CanvasNode> found;
    for (const CanvasNode& node : m_services.canvas->nodes()) {
        if (node.title.trimmed().compare(wanted, Qt::CaseInsensitive) != 0) continue;
        // Two cards with that title: neither is meant for certain.
        if (found) return std::nullopt;
        found = node;
    }
    return found;
}

QJsonObject CanvasTools::canvasState() {
    QJsonObject snapshot = m_services.worldSnapshot ? m_services.worldSnapshot() : QJsonObject();
    snapshot.insert("status", "succeeded");
    snapshot.insert("verified", true);
    return snapshot;
}

QJsonObject CanvasTools::listTerminals() {
    return ToolResults::succeeded(true, {{"nodes", m_services.canvas->overview()}});
}

QJsonObject CanvasTools::focusTerminal(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    CanvasStore& canvas = *m_services.canvas;
    if (canvasToolFlag(args, QLatin1String("exit")).value_or(false)) {
        if (!token->performIfActive([&] { canvas.camera().restoreFocusPresentation(true); })) {
            return ToolResults::cancelledBeforeLocalCommit();
        }
        return ToolResults::succeeded(!canvas.camera().focusedNodeID().has_value(), {{"focus", "exited"}});
    }
    TerminalSession* session = terminalSession(args, QLatin1String("terminal"));
    if (!session || !canvas.node(session->id)) {
        return ToolResults::failed(QStringLiteral("No terminal on the canvas matches that name. Terminals: ") +
                                   cardList(canvas.nodes()) + QStringLiteral("."));
    }
    const QUuid id = session->id;
    if (!token->performIfActive([&] { canvas.camera().focus(id); })) return ToolResults::cancelledBeforeLocalCommit();
    return ToolResults::succeeded(
        canvas.camera().focusedNodeID() == id,
        {{"focused", canvas.node(id) ? canvas.node(id)->title : QString()}, {"focus", "entered"}});
}

QJsonObject CanvasTools::closeAllTerminals(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    CanvasStore& canvas = *m_services.canvas;
    const QString scope =
        canvasToolText(args, QLatin1String("scope")).value_or(QStringLiteral("agents")).trimmed().toLower();
    if (scope != QLatin1String("agents") && scope != QLatin1String("terminals")) {
        return ToolResults::failed(QStringLiteral("Say whether to close the coding agents or every terminal."));
    }
    std::optional<AgentKind> agent;
    if (const auto named = canvasToolText(args, QLatin1String("agent")); named && !named->trimmed().isEmpty()) {
        agent = AgentKinds::parse(*named);
        if (!agent) return ToolResults::failed(QStringLiteral("That is not one of the coding agents Quillmere runs."));
    }
    QList<QUuid> closing;
    for (const CanvasNode& node : canvas.nodes()) {
        const auto* terminal = std::get_if<TerminalNodeContent>(&node.content);
        if (!terminal) continue;
        if (scope == QLatin1String("agents") && terminal->agent == AgentKind::shell) continue;
        if (agent && terminal->agent != *agent) continue;
        closing.append(node.id);
    }
    if (!token->performIfActive([&] {
            for (const QUuid& id : closing) canvas.remove(id);
        })) {
        return ToolResults::cancelledBeforeLocalCommit();
    }
    bool allGone = true;
    for (const QUuid& id : closing) allGone = allGone && !canvas.node(id);
    QJsonObject extra{{"effect_committed", !closing.isEmpty()}, {"closed_count", closing.size()}, {"scope", scope}};
    if (agent) extra.insert("agent", rawValue(*agent));
    return ToolResults::succeeded(allGone, extra);
}

QJsonObject CanvasTools::makeCanvasPrimary(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    CanvasStore& canvas = *m_services.canvas;
    TerminalSession* session = terminalSession(args, QLatin1String("terminal"));
    if (!session || !canvas.node(session->id)) {
        return ToolResults::failed(QStringLiteral("No terminal on the canvas matches that name. Terminals: ") +
                                   cardList(canvas.nodes()) + QStringLiteral("."));
    }
    const QUuid id = session->id;
    const auto made = token->performIfActiveReturning([&] { return canvas.tiler().makePrimaryTile(id, true); });
    if (!made) return ToolResults::cancelledBeforeLocalCommit();
    if (!*made) return ToolResults::failed(QStringLiteral("That card could not be made the big tile."));
    return ToolResults::succeeded(true, {{"primary", canvas.node(id)->title}});
}

QJsonObject CanvasTools::setCanvasLayout(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    CanvasStore& canvas = *m_services.canvas;
    std::optional<CanvasLayoutMode> mode;
    std::optional<CanvasLayoutDensity> density;
    std::optional<double> gap;
    if (const auto layout = canvasToolText(args, QLatin1String("layout"))) {
        mode = ToolSurface::canvasLayoutMode(*layout);
        if (!mode) return ToolResults::failed(QStringLiteral("That is not one of the canvas layouts."));
    }
    if (const auto named = canvasToolText(args, QLatin1String("density"))) {
        density = canvasLayoutDensityFromRawValue(named->trimmed().toLower());
        if (!density) return ToolResults::failed(QStringLiteral("The density is compact, comfortable or spacious."));
    }
    if (const QJsonValue value = args.value(QLatin1String("gap")); value.isDouble()) gap = value.toDouble();
    if (!mode && !density && !gap) {
        return ToolResults::failed(QStringLiteral("Say which layout, density or gap the canvas should use."));
    }
    if (!token->performIfActive([&] {
            if (mode) canvas.tiler().setLayoutMode(*mode);
            if (density) canvas.tiler().setLayoutDensity(*density);
            if (gap) canvas.tiler().setLayoutGap(*gap);
        })) {
        return ToolResults::cancelledBeforeLocalCommit();
    }
    const bool applied = (!mode || canvas.tiler().layoutMode() == *mode) &&
                         (!density || canvas.tiler().layoutDensity() == *density) &&
                         (!gap || canvas.tiler().layoutGap() == std::clamp(*gap, 8.0, 40.0));
    QJsonObject extra;
    if (mode) extra.insert("layout", rawValue(*mode));
    if (density) extra.insert("density", rawValue(*density));
    if (gap) extra.insert("gap", canvas.tiler().layoutGap());
    return ToolResults::succeeded(applied, extra);
}

QJsonObject CanvasTools::fitCanvas(const EffectCancellationTokenPtr& token) {
    if (!token->performIfActive([&] { m_services.canvas->camera().zoomToFit(); })) {
        return ToolResults::cancelledBeforeLocalCommit();
    }
    return ToolResults::succeeded(!m_services.canvas->camera().focusedNodeID().has_value());
}

QJsonObject CanvasTools::drawAnnotation(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    CanvasStore& canvas = *m_services.canvas;
    const QString kindText =
        canvasToolText(args, QLatin1String("kind")).value_or(QStringLiteral("rectangle")).trimmed().toLower();
    AnnotationStroke stroke;
    stroke.id = QUuid::createUuid();
    if (kindText == QLatin1String("rectangle"))
        stroke.kind = AnnotationStroke::Kind::rectangle;
    else if (kindText == QLatin1String("arrow"))
        stroke.kind = AnnotationStroke::Kind::arrow;
    else if (kindText == QLatin1String("text"))
        stroke.kind = AnnotationStroke::Kind::text;
    else
        return ToolResults::failed(QStringLiteral("A drawing is a rectangle, an arrow or text."));

    if (stroke.kind == AnnotationStroke::Kind::text) {
        const QString label = canvasToolText(args, QLatin1String("text")).value_or(QString()).trimmed();
        if (label.isEmpty()) return ToolResults::failed(QStringLiteral("What should the label say?"));
        stroke.text = label;
    }
    if (const auto color = canvasToolText(args, QLatin1String("color"))) {
        const qsizetype index = canvasToolColors().indexOf(color->trimmed().toLower());
        if (index < 0) return ToolResults::failed(QStringLiteral("The colour is coral, amber, green, blue or white."));
        stroke.colorIndex = int(index);
    }

    // Around the named card, else the focused one, else the middle of the view.
    QRectF target;
    if (const auto reference = canvasToolText(args, QLatin1String("reference"));
        reference && !reference->trimmed().isEmpty()) {
        const auto node = referencedNode(*reference);
        if (!node) {
            return ToolResults::failed(QStringLiteral("Which card should I mark? Cards: ") + cardList(canvas.nodes()) +
                                       QStringLiteral("."));
        }
        target = QRectF(node->position, node->size);
    } else if (const auto focused = canvas.camera().focusedNodeID(); focused && canvas.node(*focused)) {
        target = QRectF(canvas.node(*focused)->position, canvas.node(*focused)->size);
    } else {
        const double scale = canvas.camera().scale() > 0 ? canvas.camera().scale() : 1;
        const QPointF centre((canvas.tiler().viewSize().width() / 2 - canvas.camera().offset().width()) / scale,
                             (canvas.tiler().viewSize().height() / 2 - canvas.camera().offset().height()) / scale);
        target = QRectF(centre - QPointF(kCanvasToolLooseRectangle.width() / 2, kCanvasToolLooseRectangle.height() / 2),
                        kCanvasToolLooseRectangle);
    }
    const QRectF around = target.adjusted(-kCanvasToolDrawingMargin, -kCanvasToolDrawingMargin,
                                          kCanvasToolDrawingMargin, kCanvasToolDrawingMargin);
    switch (stroke.kind) {
    case AnnotationStroke::Kind::rectangle: stroke.points = {around.topLeft(), around.bottomRight()}; break;
    case AnnotationStroke::Kind::arrow:
        stroke.points = {around.topLeft() - QPointF(kCanvasToolArrowReach.width(), kCanvasToolArrowReach.height()),
                         around.topLeft()};
        break;
    default: stroke.points = {target.topLeft()}; break;
    }
    const qsizetype before = canvas.canvasStrokes().size();
    if (!token->performIfActive([&] { canvas.addCanvasStroke(stroke); })) {
        return ToolResults::cancelledBeforeLocalCommit();
    }
    return ToolResults::succeeded(canvas.canvasStrokes().size() == before + 1, {{"kind", kindText}});
}

QJsonObject CanvasTools::clearDrawings(const EffectCancellationTokenPtr& token) {
    const auto cleared = token->performIfActiveReturning([&] { return m_services.canvas->clearCanvasStrokes(); });
    if (!cleared) return ToolResults::cancelledBeforeLocalCommit();
    return ToolResults::succeeded(m_services.canvas->canvasStrokes().isEmpty(), {{"effect_committed", *cleared}});
}

QJsonObject CanvasTools::closeNode(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    CanvasStore& canvas = *m_services.canvas;
    const auto node = referencedNode(canvasToolText(args, QLatin1String("reference")).value_or(QString()));
    if (!node) {
        return ToolResults::failed(QStringLiteral("Which card should I close? Cards: ") + cardList(canvas.nodes()) +
                                   QStringLiteral("."));
    }
    const QUuid id = node->id;
    if (!token->performIfActive([&] { canvas.remove(id); })) return ToolResults::cancelledBeforeLocalCommit();
    return ToolResults::succeeded(!canvas.node(id).has_value(), {{"closed", node->title}});
}

QJsonObject CanvasTools::terminalAgentCapabilities(const QJsonObject& args) {
    const auto named = canvasToolText(args, QLatin1String("agent"));
    if (named && !named->trimmed().isEmpty()) {
        const auto agent = AgentKinds::parse(*named);
        if (!agent) return ToolResults::failed(QStringLiteral("That is not one of the coding agents Quillmere runs."));
        return ToolResults::succeeded(true, {{"capabilities", lifecycleCapabilities(*agent)}});
    }
    QJsonArray all;
    for (const AgentKind agent : AgentKinds::allCases()) all.append(lifecycleCapabilities(agent));
    return ToolResults::succeeded(true, {{"capabilities", all}});
}

void CanvasTools::install(ToolRouter& router) {
    using Token = EffectCancellationTokenPtr;
    const auto now = [&router](ToolName name, ToolRouter::ImmediateHandler run) {
        router.setHandler(name, ToolRouter::immediate(std::move(run)));
    };
    if (m_services.canvas && m_services.terminals) {
        now(ToolName::canvasState, [this](const QJsonObject&, const Token&) { return canvasState(); });
        now(ToolName::listTerminals, [this](const QJsonObject&, const Token&) { return listTerminals(); });
        now(ToolName::focusTerminal, [this](const QJsonObject& a, const Token& t) { return focusTerminal(a, t); });
        now(ToolName::closeAllTerminals,
            [this](const QJsonObject& a, const Token& t) { return closeAllTerminals(a, t); });
        now(ToolName::makeCanvasPrimary,
            [this](const QJsonObject& a, const Token& t) { return makeCanvasPrimary(a, t); });
        now(ToolName::setCanvasLayout, [this](const QJsonObject& a, const Token& t) { return setCanvasLayout(a, t); });
        now(ToolName::fitCanvas, [this](const QJsonObject&, const Token& t) { return fitCanvas(t); });
        now(ToolName::drawAnnotation, [this](const QJsonObject& a, const Token& t) { return drawAnnotation(a, t); });
        now(ToolName::clearDrawings, [this](const QJsonObject&, const Token& t) { return clearDrawings(t); });
        now(ToolName::closeNode, [this](const QJsonObject& a, const Token& t) { return closeNode(a, t); });
    }
    now(ToolName::terminalAgentCapabilities,
        [this](const QJsonObject& a, const Token&) { return terminalAgentCapabilities(a); });
}

}  // namespace qm
