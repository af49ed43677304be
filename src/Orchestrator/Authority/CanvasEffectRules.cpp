#include "Orchestrator/Authority/EffectRules.h"

#include <optional>

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Canvas/Store/CanvasLayoutMode.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::IntentAuthority::effect {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace canvasRules {

const PhraseList kBrowserLinkVerbs{"click ", "open ", "follow ", "choose ", "select "};
const PhraseList kElementVerbs{"click ", "press ", "select ", "choose ", "toggle ", "tap "};
const PhraseList kScrollVerb{"scroll "};
const PhraseList kSubmitPhrases{"press return", "press enter", "and enter", "and submit",
                                "submit it",    "send it",     "search for"};
const PhraseList kTypingVerbs{"type ", "paste ", "write ", "enter ", "fill "};
const PhraseList kAppSendVerbs{"send ", "send to", "send this", "send that", "paste ",   "put ",  "type ",  "tell ",
                               "ask ",  "prompt ", "give ",     "pass ",     "deliver ", "post ", "reply ", "message "};
const PhraseList kAppSubmitVerbs{"send ",    "tell ", "ask ",  "prompt ", "submit ",      "pass ",
                                 "deliver ", "give ", "post ", "reply ",  "press return", "press enter"};
const PhraseList kPlacingVerbs{"paste ", "put ", "type "};
const PhraseList kCloseVerbs{"close ", "remove ", "dismiss "};
const PhraseList kRectanglePhrases{"draw rectangle", "rectangle", "box ", "circle ", "mark "};
const PhraseList kArrowPhrases{"draw arrow", "add arrow", "point at", "arrow "};
const PhraseList kTextLabelPhrases{"add text", "label ", "write label"};
const PhraseList kClearingPhrases{"clear drawings", "erase drawings", "remove annotations", "clear annotations"};
const PhraseList kFittingPhrases{"fit canvas",     "fit the canvas",    "fit everything",
                                 "fit all nodes",  "fit all agents",    "fit all terminals",
                                 "zoom to fit",    "show whole canvas", "show the whole canvas",
                                 "show all nodes", "show all agents",   "show all terminals"};
const QStringList kDensityPhrases{"grid density", "layout density", "more compact", "more spacious"};
const PhraseList kGapPhrases{"grid gap", "layout gap", "gap between", "spacing between", "panel spacing"};
const PhraseList kArrangePhrases{"arrange",         "layout",  "lay out",        "tile",          "grid",
                                 "stack",           "put all", "put the agents", "put my agents", "put the terminals",
                                 "put my terminals"};
const PhraseList kAutoGridPhrases{"auto grid",   "automatic grid", "grid layout", "in a grid",
                                  "into a grid", "grid the",       "grid all",    "tile automatically"};
const PhraseList kFocusStackPhrases{"focus and stack", "focus plus stack", "focus + stack", "large agent with stack",
                                    "main agent with stack"};
const PhraseList kTwoColumnsPhrases{"two columns", "two column", "2 columns", "2 column"};
const PhraseList kSideBySidePhrases{"side by side", "one row", "single row", "in a row"};
const PhraseList kStackedPhrases{"stacked",    "stack them",    "stack the",  "vertical stack",
                                 "one column", "single column", "in a column"};
const PhraseList kManualPhrases{"manual layout", "freeform layout", "free form layout", "let me arrange",
                                "stop auto arranging"};
// Naming another layout while asking for a grid leaves the grid unmeant.
const PhraseList kOtherLayoutPhrases{
    "two columns", "two column", "2 columns",     "2 column",        "side by side",     "one row",      "single row",
    "stacked",     "one column", "single column", "focus and stack", "focus plus stack", "manual layout"};
const PhraseList kWorkspaceListing{"list workspaces", "show workspaces", "what workspaces", "which workspace",
                                   "my workspaces"};
const PhraseList kWorkspaceCreating{"create workspace",
                                    "new workspace",
                                    "open a workspace",
                                    "create a workspace",
                                    "make workspace",
                                    "make a workspace",
                                    "add workspace",
                                    "add a workspace",
                                    "create",
                                    "make",
                                    "add"};
const PhraseList kWorkspaceSwitching{"switch workspace",
                                     "change workspace",
                                     "open workspace",
                                     "go to workspace",
                                     "move to workspace",
                                     "switch to workspace",
                                     "switch to the workspace",
                                     "open the workspace",
                                     "go to the workspace",
                                     "switch to",
                                     "change to",
                                     "go to",
                                     "move to"};
const PhraseList kWorkspaceRenaming{"rename workspace",
                                    "name workspace",
                                    "call workspace",
                                    "rename the workspace",
                                    "name the workspace",
                                    "call the workspace",
                                    "rename",
                                    "name",
                                    "call"};
const PhraseList kWorkspaceDeleting{"delete workspace",
                                    "remove workspace",
                                    "forget workspace",
                                    "delete the workspace",
                                    "remove the workspace",
                                    "forget the workspace",
                                    "delete",
                                    "remove",
                                    "forget"};
const PhraseList kCurrentWorkspacePhrases{"this workspace", "current workspace", "active workspace"};
const PhraseList kGalleryPhrases{"show workspace home", "show workspaces", "workspace gallery", "workspace overview",
                                 "open workspaces"};
const PhraseList kNavigateBack{"go back", "back in the browser"};
const PhraseList kNavigateForward{"go forward", "forward in the browser"};
const PhraseList kNavigateReload{"reload", "refresh"};
const PhraseList kBrowserFillVerbs{"type ", "fill ", "enter ", "search "};
// Asking to search names the page's search field, whatever the model called it; a find
// does when it names the page ("find blue river on this page").
const PhraseList kSearchRequests{"search", "look up"};
const PhraseList kFindVerb{"find"};
const PhraseList kOnThePage{"on this page", "on the page", "on this site", "on the site"};
const PhraseList kBrowserClickVerbs{"click ", "press ", "select ", "choose ", "tap "};
const PhraseList kNoPhrases{};
const PhraseList kPauseVeto{"play pause", "toggle playback"};
const PhraseList kPauseRequired{"pause"};
const PhraseList kPlayVeto{"pause", "play pause", "toggle playback"};
const PhraseList kPlayRequired{"play", "resume"};
const PhraseList kToggleRequired{"toggle playback", "play pause"};
const PhraseList kMuteRequired{"mute"};
const PhraseList kUnmuteRequired{"unmute"};
const PhraseList kRestartRequired{"restart",    "start over",         "replay",        "play it again",
                                  "play again", "from the beginning", "from the start"};

const QSet<QString> kDirectScrollDirections{"up", "down", "left", "right", "top", "bottom"};
const QSet<QString> kWindowScrollDirections{"up", "down", "left", "right"};
const QSet<QString> kCurrentWorkspaceValues{"current", "active", "this", "this workspace"};
const QSet<QString> kNavigationActions{"back", "forward", "reload"};
const QSet<QString> kBrowserMediaActions{"pause", "play", "toggle", "mute", "unmute", "restart"};

bool target(const Frame& f, const QString& key, double minimumCoverage) {
    return targetIsBound(key, f.args, f.folded, minimumCoverage, true);
}

bool strictTarget(const Frame& f, const QString& key) { return strictTargetIsBound(key, f.args, f.folded); }

bool present(const Frame& f, const char* key) { return f.args.contains(QLatin1String(key)); }

// The resolved screen control every control rule starts from.
bool hasResolvedControl(const Frame& f) {
    return f.string(GateKeys::kSnapshotToken) && f.integer(GateKeys::kPid) && f.string(GateKeys::kApp) &&
           f.string(GateKeys::kWindow);
}

// The text was said in an earlier turn and the gate bound "text" to it; two absent texts agree.
bool conversationPayloadMatches(const Frame& f, bool marked) {
    if (!marked) return false;
    const std::optional<QString> text = f.string("text");
    return conversationReferencedPayload(text, f.userIntent, f.recentUserIntents) == text;
}

// A list position such as "12" or "+5"; anything beyond the spoken range of 0 to 100 is a title.
std::optional<qint64> elementNumber(const QString& title) {
    QString digits = title.trimmed();
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+')) digits.remove(0, 1);
    if (digits.isEmpty()) return std::nullopt;
    for (const QChar character : digits)
        if (character < u'0' || character > u'9') return std::nullopt;
    bool parsed = false;
    const qint64 magnitude = digits.toLongLong(&parsed);
    const qint64 number = negative ? -magnitude : magnitude;
    if (!parsed || number < 0 || number > 100) return std::nullopt;
    return number;
}

bool openURL(const Frame& f) {
    if (f.semantic) return true;
    const QSet<QString> spoken = meaningfulTokens(f.folded);
    if (spoken.contains(QStringLiteral("safari")) || spoken.contains(QStringLiteral("chrome"))) return false;
    return strictURLIsBound(QStringLiteral("url"), f.args, f.folded, f.tool == ToolName::openUrl);
}

bool clickBrowserLink(const Frame& f) {
    if (f.semantic)
        return f.string(GateKeys::kBrowserID) && f.string(GateKeys::kHref) && f.string(GateKeys::kLinkTitle);
    if (!f.has(kBrowserLinkVerbs)) return false;
    if (f.bound({GateKeys::kLinkTitle, GateKeys::kHref}, 0.5)) return true;
    return browserLinkIndexIsBound(f.args, f.folded);
}

bool clickElement(const Frame& f) {
    if (f.semantic) {
        if (!hasResolvedControl(f) || !f.string(GateKeys::kElementAxRole)) return false;
        return f.boolean(GateKeys::kElementEnabled).value_or(false);
    }
    if (keypadPressIsBound(f.tool, f.args, f.userIntent)) return hasResolvedControl(f);
    const bool named =
        target(f, GateKeys::kApp, 1.0) && target(f, GateKeys::kWindow, 0.6) && target(f, GateKeys::kElementTitle, 1.0);
    const std::optional<QString> title = f.string(GateKeys::kElementTitle);
    const std::optional<qint64> number = title ? elementNumber(*title) : std::nullopt;
    const bool numbered = number && intentContainsSpokenInteger(*number, f.words);
    if (!f.has(kElementVerbs)) return false;
    return named || numbered || screenElementIndexIsBound(f.args, f.folded);
}

bool clickElementSequence(const Frame& f) {
    if (keypadPressIsBound(f.tool, f.args, f.userIntent)) return hasResolvedControl(f);
    return f.semantic && hasResolvedControl(f) && f.strings(GateKeys::kElementAxRoles) &&
           f.isTrue(GateKeys::kElementEnabled) && f.strings(GateKeys::kComputerControlSequenceTokens);
}

bool clickScreenPoint(const Frame& f) {
    return f.semantic && f.isTrue(GateKeys::kComputerControlVisual) && hasResolvedControl(f) &&
           f.integer(GateKeys::kVisualX) && f.integer(GateKeys::kVisualY);
}

bool scrollScreenElements(const Frame& f) {
    // The user already asked to scroll this application directly; only the direction is checked.
    if (f.isTrue(GateKeys::kDirectAppScroll))
        return kDirectScrollDirections.contains(f.lowered("direction", QStringLiteral("down")));
    if (!hasResolvedControl(f) || !f.integer(GateKeys::kComputerControlWindowID)) return false;
    if (!kWindowScrollDirections.contains(f.lowered("direction"))) return false;
    return f.semantic || f.has(kScrollVerb);
}

bool typeText(const Frame& f) {
    if (f.semantic) {
        const bool spoken =
            conversationPayloadMatches(f, f.bindings.app.typingConversationPayload) || strictTarget(f, "text");
        if (typingTargetIsLocallyBound(f.args)) return spoken;
        return spoken && typingIsScreenGroundingCandidate(f.args);
    }
    if (f.isTrue("submit") && !f.has(kSubmitPhrases)) return false;
    const bool named = target(f, GateKeys::kTypingApp, 1.0) || target(f, GateKeys::kTypingWindow, 0.6);
    if (!f.has(kTypingVerbs) || !strictTarget(f, "text")) return false;
    return named || hasExplicitTypingDeictic(f.folded);
}

bool deliverAppPrompt(const Frame& f) {
    const std::optional<bool> submit = f.boolean("submit");
    if (!submit) return false;
    if (f.semantic) {
        const bool fromConversation = conversationPayloadMatches(f, f.bindings.app.conversationPayload);
        const std::optional<QString> text = f.string("text");
        if (!f.nonBlank("name") || !text || text->isEmpty()) return false;
        if (const std::optional<QString> context = f.string("context"); context && context->trimmed().isEmpty())
            return false;
        return fromConversation || strictTarget(f, "text");
    }
    const bool sendVerb = f.has(kAppSendVerbs);
    const bool submitVerb =
        f.has(kAppSubmitVerbs) || messageIsUsedAsSendVerb(normalizedWords(
                                      foldedText(governingAuthorityIntent(f.tool, f.args, f.bindings, f.userIntent))));
    // Placing text may go either way; every other verb delivers, so it must submit.
    const bool submitAgrees = f.has(kPlacingVerbs) ? *submit == submitVerb : *submit && submitVerb;
    const bool contextPasses = f.nonBlank("context") && !strictTarget(f, "context")
                                   ? false
                                   : !namedAppDeliveryHasUnboundContext(f.args, f.userIntent);
    return sendVerb && submitAgrees && appNameIsStrictlyBound(QStringLiteral("name"), f.args, f.folded) &&
           contextPasses && strictTarget(f, "text");
}

// A card the binder bound by its id is named in the words by its title.
bool closeNode(const Frame& f) {
    return f.semantic || (f.has(kCloseVerbs) && (strictTarget(f, QStringLiteral("reference")) ||
                                                 strictTextIsBound(f.bindings.closedCardTitle, f.folded)));
}

bool drawAnnotation(const Frame& f) {
    const QString kind = f.lowered("kind");
    if (kind == QLatin1String("rectangle")) return f.semantic || f.has(kRectanglePhrases);
    if (kind == QLatin1String("arrow")) return f.semantic || f.has(kArrowPhrases);
    if (kind == QLatin1String("text")) return (f.semantic || f.has(kTextLabelPhrases)) && target(f, "text", 0.7);
    return false;
}

const PhraseList& layoutPhrases(CanvasLayoutMode mode) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid: return kAutoGridPhrases;
    case CanvasLayoutMode::focusStack: return kFocusStackPhrases;
    case CanvasLayoutMode::twoColumns: return kTwoColumnsPhrases;
    case CanvasLayoutMode::sideBySide: return kSideBySidePhrases;
    case CanvasLayoutMode::stacked: return kStackedPhrases;
    case CanvasLayoutMode::manual: return kManualPhrases;
    }
    return kNoPhrases;
}

bool setCanvasLayout(const Frame& f) {
    // The phrases of the requested mode; none when no layout was requested.
    const PhraseList* modePhrases = nullptr;
    bool autoGrid = false;
    if (const std::optional<QString> layout = f.string("layout")) {
        const std::optional<CanvasLayoutMode> mode = ToolSurface::canvasLayoutMode(*layout);
        if (!mode) return false;
        modePhrases = &layoutPhrases(*mode);
        autoGrid = *mode == CanvasLayoutMode::autoGrid;
    }
    if (f.semantic) return true;
    // The user may name the density itself ("more compact" for "compact").
    if (const std::optional<QString> density = f.string("density");
        density && f.has(PhraseList(QStringList{*density} + kDensityPhrases)))
        return true;
    if (present(f, "gap") && f.has(kGapPhrases)) return true;
    if (!modePhrases || !f.has(kArrangePhrases)) return false;
    if (autoGrid && f.has(kOtherLayoutPhrases)) return false;
    return f.has(*modePhrases);
}

// A workspace the user left unnamed is the current one; "this" must be said as such.
bool workspaceReferenceIsBound(const Frame& f) {
    const std::optional<QString> workspace = f.nonBlank("workspace");
    if (!workspace) return true;
    if (kCurrentWorkspaceValues.contains(workspace->trimmed().toLower())) return f.has(kCurrentWorkspacePhrases);
    return target(f, "workspace", 0.55);
}

bool createWorkspace(const Frame& f) {
    if (f.semantic) return true;
    if (!f.has(kWorkspaceCreating)) return false;
    if (present(f, "folder") && !target(f, "folder", 0.55)) return false;
    return !present(f, "name") || target(f, "name", 0.75);
}

bool renameWorkspace(const Frame& f) {
    if (f.semantic) return true;
    return f.has(kWorkspaceRenaming) && target(f, "name", 0.55) && workspaceReferenceIsBound(f);
}

bool deleteWorkspace(const Frame& f) {
    return f.semantic || (f.has(kWorkspaceDeleting) && workspaceReferenceIsBound(f));
}

bool browserNavigate(const Frame& f) {
    const QString action = f.lowered("action");
    if (f.semantic) return kNavigationActions.contains(action);
    if (action == QLatin1String("back")) return f.has(kNavigateBack);
    if (action == QLatin1String("forward")) return f.has(kNavigateForward);
    if (action == QLatin1String("reload")) return f.has(kNavigateReload);
    return false;
}

// The field the gate bound is a page's search box.
bool boundFieldIsSearch(const Frame& f) {
    return f.lowered(GateKeys::kDomRole) == u"searchbox" || f.lowered(GateKeys::kDomInputType) == u"search" ||
           normalizedWords(f.string(GateKeys::kDomLabel).value_or(QString())).contains(QStringLiteral("search"));
}

bool browserFill(const Frame& f) {
    if (f.semantic) return f.nonBlank(GateKeys::kDomLabel).has_value();
    if (!strictTarget(f, "text")) return false;
    const bool searchAsked = f.has(kSearchRequests) || (f.has(kFindVerb) && f.has(kOnThePage));
    if (searchAsked && boundFieldIsSearch(f)) return true;
    const bool fieldNamed = f.nonBlank("field").has_value();
    const bool fieldUnbound = fieldNamed && !target(f, "field", 0.7);
    const bool labelBound = target(f, GateKeys::kDomLabel, 0.5);
    if (!f.has(kBrowserFillVerbs)) return false;
    return !fieldUnbound && (labelBound || (!fieldNamed && hasExplicitTypingDeictic(f.folded)));
}

bool browserClickText(const Frame& f) {
    if (f.semantic) return f.nonBlank(GateKeys::kDomLabel).has_value();
    return f.has(kBrowserClickVerbs) && f.bound({"text"}, 1.0) && target(f, GateKeys::kDomLabel, 1.0);
}

bool browserMedia(const Frame& f) {
    const QString action = f.lowered("action");
    if (f.semantic) return kBrowserMediaActions.contains(action);
    struct Action {
        const char* name;
        const PhraseList& veto;
        const PhraseList& required;
    };
    static const Action actions[] = {
        {"pause", kPauseVeto, kPauseRequired},   {"play", kPlayVeto, kPlayRequired},
        {"toggle", kNoPhrases, kToggleRequired}, {"mute", kNoPhrases, kMuteRequired},
        {"unmute", kNoPhrases, kUnmuteRequired}, {"restart", kNoPhrases, kRestartRequired},
    };
    for (const Action& candidate : actions)
        if (action == QLatin1String(candidate.name)) return !f.has(candidate.veto) && f.has(candidate.required);
    return false;
}

// Without semantic authority the user must have said one of the phrases.
Rule phraseOrSemantic(const PhraseList& phrases) {
    return [&phrases](const Frame& f) { return f.semantic || f.has(phrases); };
}

}  // namespace canvasRules
}  // namespace

QList<RuleRow> canvasEffectRules() {
    using namespace canvasRules;
    return {
        {{ToolName::openUrl, ToolName::openBrowser}, openURL},
        {{ToolName::clickBrowserLink}, clickBrowserLink},
        {{ToolName::scrollBrowser}, [](const Frame&) { return true; }},
        {{ToolName::clickElement}, clickElement},
        {{ToolName::clickElementSequence}, clickElementSequence},
        {{ToolName::clickScreenPoint}, clickScreenPoint},
        {{ToolName::scrollScreenElements}, scrollScreenElements},
        {{ToolName::typeText}, typeText},
        {{ToolName::deliverAppPrompt}, deliverAppPrompt},
        {{ToolName::closeNode}, closeNode},
        {{ToolName::drawAnnotation}, drawAnnotation},
        {{ToolName::clearDrawings}, phraseOrSemantic(kClearingPhrases)},
        {{ToolName::fitCanvas}, phraseOrSemantic(kFittingPhrases)},
        {{ToolName::setCanvasLayout}, setCanvasLayout},
        {{ToolName::listWorkspaces}, phraseOrSemantic(kWorkspaceListing)},
        {{ToolName::createWorkspace}, createWorkspace},
        {{ToolName::switchWorkspace},
         [](const Frame& f) { return f.semantic || (f.has(kWorkspaceSwitching) && target(f, "workspace", 0.55)); }},
        {{ToolName::renameWorkspace}, renameWorkspace},
        {{ToolName::deleteWorkspace}, deleteWorkspace},
        {{ToolName::showWorkspaces}, phraseOrSemantic(kGalleryPhrases)},
        {{ToolName::browserNavigate}, browserNavigate},
        {{ToolName::browserFill}, browserFill},
        {{ToolName::browserClickText}, browserClickText},
        {{ToolName::browserMedia}, browserMedia},
    };
}

}  // namespace qm::IntentAuthority::effect
