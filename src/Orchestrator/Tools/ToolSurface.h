#pragma once

#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Canvas/Store/CanvasLayoutMode.h"
#include "Core/Execution/BoundFilesystemEntry.h"
#include "Core/Tools/ToolName.h"

// What the voice model sees of the tools and how it maps onto what runs: 18 declared
// tools (14 facades that bundle actions, 4 direct tools) over 100 internal tool
// names, the name sets the gate and the dispatcher test membership in, and the risk
// of each call. Declarations and resolution come from one table of facade rows, built
// once; the name sets and the risk flags from the rows of `ToolName`. The text forms
// here are the wire's; a name is parsed once, and unknown names stay unknown.
// Pure; any thread.
namespace qm::ToolSurface {

// A facade call turned into the internal call it stands for.
struct ResolvedToolCall {
    ToolName name;
    QJsonObject args;

    bool operator==(const ResolvedToolCall&) const = default;
};

// The three flags the gate reads of a call.
struct ToolRiskProfile {
    bool effectful = false;
    bool sensitiveRead = false;
    bool untrustedContentResult = false;

    bool operator==(const ToolRiskProfile&) const = default;
};

// One facade action of the table, as the tests and declarations read it.
struct FacadeRow {
    QString facade;
    QString action;
    ToolName internalName;
    // The model's keys the row copies, in order; a key the row renames is listed by
    // the model's name.
    QStringList copiedKeys;
};

// --- Declarations -----------------------------------------------------------------

// The 18 tool declarations offered to the voice model: {"name", "description",
// "parameters": {"type": "OBJECT", "properties", "required"}} with upper-case types.
const QJsonArray& liveFunctionDeclarations();

// Every facade row, facade by facade in declaration order.
const QList<FacadeRow>& facadeRows();

// --- Resolution -------------------------------------------------------------------

// A direct tool: unchanged. A facade: the row of its lower-cased (not trimmed)
// "action", with only the row's keys copied and its fixed values set; none when the
// action is missing, not text, unknown, or a required Boolean is missing or not a
// Boolean. A registered internal name (and retry_terminal_delivery) passes through;
// any other name gives none. Cheap: no allocation beyond the result.
std::optional<ResolvedToolCall> resolveLiveToolCall(const QString& name, const QJsonObject& args);

// The gate's refusal text for a facade call that does not resolve.
QString invalidFacadeCallMessage(const QString& name);
// The answer to a call whose name reaches no tool: a facade's refusal with that text, or
// that the name is not registered.
QJsonObject unresolvedCallRefusal(const QString& name);
// The same, for the arguments the model gave: an organizer action that would change or cancel
// an event is answered with what the calendar tools do instead.
QJsonObject unresolvedCallRefusal(const QString& name, const QJsonObject& args);

// The flags of one call; a facade is resolved first (unresolvable or unknown: no flags).
ToolRiskProfile riskProfile(const QString& name, const QJsonObject& args);
// The flags of one internal call: the row's, with the rules of the four tools whose
// effect depends on the arguments.
ToolRiskProfile riskProfile(ToolName tool, const QJsonObject& args);

// The arguments without any key that begins with "_", at every depth (in nested
// objects and in objects inside arrays): what the dispatcher keeps of a model's
// call, and what a result keeps on its way back to the model.
QJsonObject withoutPrivateKeys(const QJsonObject& object);

// --- Name sets ----------------------------------------------------------------------

const QStringList& liveFacadeNames();                     // 14, in declaration order
const QStringList& directToolNames();                     // play_media, play_on_spotify, deep_reasoning, remember
const QSet<QString>& registeredToolNames();               // 100
const QSet<QString>& ephemerallyBoundToolNames();         // 13
const QSet<QString>& alternateTranscriptEligibleTools();  // 9
const QSet<QString>& selfAuthoredFailureCodes();          // 18
const QSet<QString>& sensitiveReadTools();                // 30
const QSet<QString>& alwaysEffectfulTools();              // 71
const QSet<QString>& untrustedContentResultTools();       // 31

bool isLiveFacadeName(const QString& name);

// --- Helpers shared with the gate and the dispatcher --------------------------------

// A short present-tense label of what a call is about to do, ending in "…";
// computer-control tools begin "Computer Use · ".
QString activityLabel(const QString& name, const QJsonObject& args);
QString activityLabel(ToolName tool, const QJsonObject& args);

// "com.openai.chat" or "com.openai.codex" for the spoken names of those two
// applications; none for anything else.
std::optional<QString> preferredAppId(const QString& appRequest);

// The canvas tool's "layout" text, trimmed and lower-cased; none for another text.
std::optional<CanvasLayoutMode> canvasLayoutMode(const QString& liveValue);

// The entry the file binder bound, rebuilt from the "_resolved_fs_" keys; none when a
// key is missing or malformed or the kind is not the expected one.
std::optional<BoundFilesystemEntry> boundFilesystemEntry(const QJsonObject& args,
                                                         BoundFilesystemEntry::Kind expectedKind);

}  // namespace qm::ToolSurface
