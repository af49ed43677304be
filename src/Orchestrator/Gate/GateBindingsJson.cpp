#include "Orchestrator/Gate/GateBindingsJson.h"

#include <cstddef>

#include <QJsonArray>
#include <QJsonValue>
#include <QLatin1StringView>

#include "Orchestrator/Gate/GateBindingsJsonParts.h"
#include "Orchestrator/Gate/GateBindingsJsonValues.h"
#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateBindingsJson {

namespace {

using namespace GateKeys;
using Values::flag;
using Values::integer;
using Values::isTrue;
using Values::put;
using Values::putFlag;
using Values::text;
using Values::texts;

const QString kUniqueNearSpokenTitle = QStringLiteral("unique_near_spoken_title");

std::optional<AgentKind> agent(const BoundArgs& args, const QString& key) {
    const std::optional<QString> raw = text(args, key);
    return raw ? AgentKinds::fromRawValue(*raw) : std::nullopt;
}

// Each value's text, written once: read and write go through the same table.
template <typename Kind>
struct RawName {
    Kind kind;
    QLatin1StringView text;
};

constexpr RawName<TerminalReferenceKind> kReferenceKinds[] = {
    {TerminalReferenceKind::exact, QLatin1StringView("exact")},
    {TerminalReferenceKind::focused, QLatin1StringView("focused")},
    {TerminalReferenceKind::sole, QLatin1StringView("sole")},
};

constexpr RawName<TerminalAttachmentAuthority> kAttachmentAuthorities[] = {
    {TerminalAttachmentAuthority::spokenExact, QLatin1StringView("spoken_exact")},
    {TerminalAttachmentAuthority::focused, QLatin1StringView("focused")},
    {TerminalAttachmentAuthority::sole, QLatin1StringView("sole")},
};

constexpr RawName<PayloadBoundaryKind> kBoundaryKinds[] = {
    {PayloadBoundaryKind::trustedStructuredPlan, QLatin1StringView("trusted_structured_plan")},
    {PayloadBoundaryKind::groundedCognitionTerminalSlice, QLatin1StringView("grounded_cognition_terminal_slice")},
    {PayloadBoundaryKind::screenGrounded, QLatin1StringView("screen_grounded")},
    {PayloadBoundaryKind::storedComputerUseGoalSlice, QLatin1StringView("stored_computer_use_goal_slice")},
    {PayloadBoundaryKind::groundedCognitionAppDeliverySlice,
     QLatin1StringView("grounded_cognition_app_delivery_slice")},
    {PayloadBoundaryKind::extractedFromSpeech, QLatin1StringView("extracted_from_speech")},
    {PayloadBoundaryKind::derivedBetweenRoutingWrappers, QLatin1StringView("derived_between_routing_wrappers")},
    {PayloadBoundaryKind::independentlyReviewedTerminalInstruction,
     QLatin1StringView("independently_reviewed_terminal_instruction")},
};

template <typename Kind, std::size_t N>
std::optional<Kind> fromRaw(const RawName<Kind> (&names)[N], const std::optional<QString>& raw) {
    if (!raw) return std::nullopt;
    for (const RawName<Kind>& name : names)
        if (*raw == name.text) return name.kind;
    return std::nullopt;
}

template <typename Kind, std::size_t N>
QString rawOf(const RawName<Kind> (&names)[N], Kind kind) {
    for (const RawName<Kind>& name : names)
        if (name.kind == kind) return QString(name.text);
    return {};
}

std::optional<TerminalReferenceKind> referenceKind(const BoundArgs& args) {
    return fromRaw(kReferenceKinds, text(args, kTerminalReferenceKind));
}

QString rawValue(TerminalReferenceKind kind) { return rawOf(kReferenceKinds, kind); }

std::optional<TerminalAttachmentAuthority> attachmentAuthority(const BoundArgs& args) {
    return fromRaw(kAttachmentAuthorities, text(args, kTerminalAttachmentAuthority));
}

QString rawValue(TerminalAttachmentAuthority authority) { return rawOf(kAttachmentAuthorities, authority); }

std::optional<QMap<QString, QString>> optionLabels(const BoundArgs& args) {
    const QJsonValue value = args.value(kQuestionOptionLabels);
    if (!value.isObject()) return std::nullopt;
    QMap<QString, QString> labels;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        labels.insert(it.key(), it.value().toString());
    }
    return labels;
}

std::optional<PayloadBoundaryKind> boundaryKind(const BoundArgs& args) {
    return fromRaw(kBoundaryKinds, text(args, kPayloadBoundary));
}

std::optional<QList<RequestedMediaIdentityPolicy::CatalogIdentity>> catalog(const BoundArgs& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isArray()) return std::nullopt;
    return RequestedMediaIdentityPolicy::decodeCatalogIdentities(value);
}

std::optional<TerminalPayloadAuthority::Instruction> instruction(const BoundArgs& args) {
    const std::optional<QString> payload = text(args, kTerminalInstructionPayload);
    const std::optional<QString> source = text(args, kTerminalInstructionSource);
    const std::optional<QString> target = text(args, kTerminalInstructionTarget);
    if (!payload || !source || !target) return std::nullopt;
    return TerminalPayloadAuthority::Instruction{*payload, *source, *target};
}

std::optional<QJsonValue> present(const BoundArgs& args, const QString& key) {
    return args.contains(key) ? std::optional(args.value(key)) : std::nullopt;
}

void put(QJsonObject& args, const QString& key, const std::optional<QJsonValue>& value) {
    if (value) args.insert(key, *value);
}

BoundScreenControl screenControl(const BoundArgs& args) {
    BoundScreenControl control;
    control.snapshotToken = text(args, kSnapshotToken);
    control.pid = integer(args, kPid);
    control.app = text(args, kApp);
    control.window = text(args, kWindow);
    control.title = text(args, kElementTitle);
    control.role = text(args, kElementRole);
    control.axRole = text(args, kElementAxRole);
    control.enabled = present(args, kElementEnabled);
    control.computerControl = isTrue(args, kComputerControl);
    control.elementToken = text(args, kComputerControlElementToken);
    control.sequenceTokens = texts(args, kComputerControlSequenceTokens);
    control.titles = texts(args, kElementTitles);
    control.roles = texts(args, kElementRoles);
    control.axRoles = texts(args, kElementAxRoles);
    control.windowId = present(args, kComputerControlWindowID);
    control.editorDestination = text(args, kEditorDestination);
    control.expectedDestination = text(args, kExpectedDestination);
    return control;
}

BoundTypingTarget typingTarget(const BoundArgs& args) {
    return {text(args, kTypingToken),  integer(args, kTypingPid), text(args, kTypingApp),
            text(args, kTypingWindow), text(args, kTypingRole),   text(args, kTypingContext)};
}

void writeScreenControl(QJsonObject& args, const BoundScreenControl& control) {
    put(args, kSnapshotToken, control.snapshotToken);
    put(args, kPid, control.pid);
    put(args, kApp, control.app);
    put(args, kWindow, control.window);
    put(args, kElementTitle, control.title);
    put(args, kElementRole, control.role);
    put(args, kElementAxRole, control.axRole);
    put(args, kElementEnabled, control.enabled);
    putFlag(args, kComputerControl, control.computerControl);
    put(args, kComputerControlElementToken, control.elementToken);
    put(args, kComputerControlSequenceTokens, control.sequenceTokens);
    put(args, kElementTitles, control.titles);
    put(args, kElementRoles, control.roles);
    put(args, kElementAxRoles, control.axRoles);
    put(args, kComputerControlWindowID, control.windowId);
    put(args, kEditorDestination, control.editorDestination);
    put(args, kExpectedDestination, control.expectedDestination);
}

void writeTypingTarget(QJsonObject& args, const BoundTypingTarget& target) {
    put(args, kTypingToken, target.token);
    put(args, kTypingPid, target.pid);
    put(args, kTypingApp, target.app);
    put(args, kTypingWindow, target.window);
    put(args, kTypingRole, target.role);
    put(args, kTypingContext, target.context);
}

void put(QJsonObject& args, const QString& key, const std::optional<AgentKind>& value) {
    if (value) args.insert(key, qm::rawValue(*value));
}

void writeTerminalIdentity(QJsonObject& args, const BoundTerminal& terminal) {
    put(args, kTerminalID, terminal.idText);
    put(args, kTerminalAgent, terminal.agent);
    put(args, kTerminalDirectory, terminal.directory);
    put(args, kTerminalTitle, terminal.title);
}

void writeDraft(QJsonObject& args, const BoundDraft& draft) {
    put(args, kTerminalDraftIdentity, draft.identity);
    putFlag(args, kTerminalAuthoredDraftSubmit, draft.authoredSubmit);
    putFlag(args, kCognitionConfirmedEmpty, draft.cognitionConfirmedEmpty);
    putFlag(args, kLocalTerminalImmediateLiveAgentInput, draft.immediateLiveAgentInput);
}

void writeHandoffSource(QJsonObject& args, const BoundHandoffSource& source) {
    put(args, kHandoffSourceID, source.idText);
    put(args, kHandoffSourceAgent, source.agent);
    put(args, kHandoffSourceDirectory, source.directory);
    put(args, kHandoffSourceTitle, source.title);
}

void writeQuestionIdentity(QJsonObject& args, const BoundQuestion& question) {
    put(args, kQuestionID, question.id);
    if (question.generation) args.insert(kQuestionGeneration, *question.generation);
}

void writeCatalog(QJsonObject& args, const PayloadBoundaryMark& boundary) {
    if (boundary.catalog)
        args.insert(kCatalogIdentities, RequestedMediaIdentityPolicy::encodeCatalogIdentities(*boundary.catalog));
    if (boundary.authoritativeCatalog)
        args.insert(kAuthoritativeCatalogIdentities,
                    RequestedMediaIdentityPolicy::encodeCatalogIdentities(*boundary.authoritativeCatalog));
}

void writeTerminalPayload(QJsonObject& args, const TerminalPayloadAuthority& payload) {
    putFlag(args, kTerminalAuthoritativePayload, payload.authoritative);
    if (payload.deliveryTool) args.insert(kTerminalDeliveryTool, wireName(*payload.deliveryTool));
    putFlag(args, kTerminalConversationPayload, payload.conversation);
    putFlag(args, kTerminalSupersessionPayload, payload.supersession);
    putFlag(args, kTerminalReplanCapability, payload.replanCapability);
    if (const auto& instruction = payload.instruction) {
        args.insert(kTerminalInstructionPayload, instruction->payload);
        args.insert(kTerminalInstructionSource, instruction->source);
        args.insert(kTerminalInstructionTarget, instruction->targetIdText);
    }
}

}  // namespace

QString rawValue(PayloadBoundaryKind kind) { return rawOf(kBoundaryKinds, kind); }

namespace {

GateBindings readBound(const BoundArgs& args) {
    GateBindings bindings;
    BoundTerminal& terminal = bindings.terminal;
    terminal.idText = text(args, kTerminalID);
    terminal.agent = agent(args, kTerminalAgent);
    terminal.directory = text(args, kTerminalDirectory);
    terminal.title = text(args, kTerminalTitle);
    terminal.referenceKind = referenceKind(args);
    terminal.wasFocused = flag(args, kTerminalWasFocused);
    terminal.outermostSpokenTarget = flag(args, kTerminalOutermostSpokenTarget);
    terminal.uniqueNearSpokenTitle = text(args, kTerminalUserReferenceKind) == kUniqueNearSpokenTitle;
    terminal.soleAgentCard = isTrue(args, kTerminalSoleAgentCard);
    terminal.implicitFocus = isTrue(args, kTerminalImplicitFocus);
    terminal.implicitRead = isTrue(args, kTerminalImplicitRead);
    terminal.attachmentAuthority = attachmentAuthority(args);

    bindings.draft.identity = text(args, kTerminalDraftIdentity);
    bindings.draft.authoredSubmit = isTrue(args, kTerminalAuthoredDraftSubmit);
    bindings.draft.cognitionConfirmedEmpty = isTrue(args, kCognitionConfirmedEmpty);
    bindings.draft.immediateLiveAgentInput = isTrue(args, kLocalTerminalImmediateLiveAgentInput);

    bindings.handoffSource.idText = text(args, kHandoffSourceID);
    bindings.handoffSource.agent = agent(args, kHandoffSourceAgent);
    bindings.handoffSource.directory = text(args, kHandoffSourceDirectory);
    bindings.handoffSource.title = text(args, kHandoffSourceTitle);

    bindings.question.id = text(args, kQuestionID);
    bindings.question.generation = integer(args, kQuestionGeneration);
    bindings.question.optionLabels = optionLabels(args);

    TerminalPayloadAuthority& payload = bindings.terminalPayload;
    payload.authoritative = isTrue(args, kTerminalAuthoritativePayload);
    if (const std::optional<QString> tool = text(args, kTerminalDeliveryTool)) payload.deliveryTool = toolName(*tool);
    payload.conversation = isTrue(args, kTerminalConversationPayload);
    payload.supersession = isTrue(args, kTerminalSupersessionPayload);
    payload.replanCapability = isTrue(args, kTerminalReplanCapability);
    payload.instruction = instruction(args);

    bindings.payloadBoundary.kind = boundaryKind(args);
    bindings.payloadBoundary.layout = text(args, kPayloadLayout);
    bindings.payloadBoundary.submitMode = text(args, kPayloadSubmitMode);
    bindings.payloadBoundary.catalog = catalog(args, kCatalogIdentities);
    bindings.payloadBoundary.authoritativeCatalog = catalog(args, kAuthoritativeCatalogIdentities);

    bindings.screen.commandAuthority = isTrue(args, kScreenCommandAuthority);
    bindings.closedCardTitle = text(args, kClosedCardTitle);

    bindings.app.conversationTarget = isTrue(args, kAppConversationTarget);
    bindings.app.conversationPayload = isTrue(args, kAppConversationPayload);
    bindings.app.authoritativePayload = isTrue(args, kAppAuthoritativePayload);
    bindings.app.typingConversationPayload = isTrue(args, kTypingConversationPayload);
    bindings.screenControl = screenControl(args);
    bindings.typingTarget = typingTarget(args);
    Parts::readScreenTargets(args, bindings);
    Parts::readBrowserTargets(args, bindings);
    Parts::readFileTarget(args, bindings);
    return bindings;
}

}  // namespace

GateBindings read(const QJsonObject& args) { return readBound(BoundArgs(args)); }

GateBindings readForRules(const QJsonObject& args) {
    GateBindings bindings = read(args);
    if (!bindings.payloadBoundary.kind && args.contains(kPayloadBoundary))
        bindings.payloadBoundary.kind = PayloadBoundaryKind::extractedFromSpeech;
    return bindings;
}

void writeHandlerFacing(QJsonObject& args, const GateBindings& bindings) {
    writeTerminalIdentity(args, bindings.terminal);
    writeDraft(args, bindings.draft);
    writeHandoffSource(args, bindings.handoffSource);
    writeQuestionIdentity(args, bindings.question);
    writeCatalog(args, bindings.payloadBoundary);
    writeScreenControl(args, bindings.screenControl);
    writeTypingTarget(args, bindings.typingTarget);
    Parts::writeScreenTargets(args, bindings);
    Parts::writeBrowserTargets(args, bindings);
    Parts::writeFileTarget(args, bindings);
}

void writeAll(QJsonObject& args, const GateBindings& bindings) {
    writeHandlerFacing(args, bindings);
    const BoundTerminal& terminal = bindings.terminal;
    if (terminal.referenceKind) args.insert(kTerminalReferenceKind, rawValue(*terminal.referenceKind));
    if (terminal.wasFocused) args.insert(kTerminalWasFocused, *terminal.wasFocused);
    if (terminal.outermostSpokenTarget) args.insert(kTerminalOutermostSpokenTarget, *terminal.outermostSpokenTarget);
    if (terminal.uniqueNearSpokenTitle) args.insert(kTerminalUserReferenceKind, kUniqueNearSpokenTitle);
    putFlag(args, kTerminalSoleAgentCard, terminal.soleAgentCard);
    putFlag(args, kTerminalImplicitFocus, terminal.implicitFocus);
    putFlag(args, kTerminalImplicitRead, terminal.implicitRead);
    if (terminal.attachmentAuthority)
        args.insert(kTerminalAttachmentAuthority, rawValue(*terminal.attachmentAuthority));
    if (const auto& labels = bindings.question.optionLabels) {
        QJsonObject object;
        for (auto it = labels->begin(); it != labels->end(); ++it) object.insert(it.key(), it.value());
        args.insert(kQuestionOptionLabels, object);
    }
    writeTerminalPayload(args, bindings.terminalPayload);
    const PayloadBoundaryMark& boundary = bindings.payloadBoundary;
    if (boundary.kind) args.insert(kPayloadBoundary, rawValue(*boundary.kind));
    put(args, kPayloadLayout, boundary.layout);
    put(args, kPayloadSubmitMode, boundary.submitMode);
    putFlag(args, kScreenCommandAuthority, bindings.screen.commandAuthority);
    put(args, kClosedCardTitle, bindings.closedCardTitle);
    putFlag(args, kAppConversationTarget, bindings.app.conversationTarget);
    putFlag(args, kAppConversationPayload, bindings.app.conversationPayload);
    putFlag(args, kAppAuthoritativePayload, bindings.app.authoritativePayload);
    putFlag(args, kTypingConversationPayload, bindings.app.typingConversationPayload);
}

QJsonObject withScreenBindings(QJsonObject args, const GateBindings& bindings) {
    writeScreenControl(args, bindings.screenControl);
    writeTypingTarget(args, bindings.typingTarget);
    Parts::writeScreenTargets(args, bindings);
    return args;
}

QJsonObject withTargetBindings(QJsonObject args, const GateBindings& bindings) {
    args = withScreenBindings(std::move(args), bindings);
    Parts::writeBrowserTargets(args, bindings);
    return args;
}

QJsonObject withoutBoundKeys(QJsonObject args) {
    for (const QString& key : {kTerminalID,
                               kTerminalAgent,
                               kTerminalDirectory,
                               kTerminalTitle,
                               kTerminalReferenceKind,
                               kTerminalWasFocused,
                               kTerminalOutermostSpokenTarget,
                               kTerminalUserReferenceKind,
                               kTerminalImplicitFocus,
                               kTerminalImplicitRead,
                               kTerminalAttachmentAuthority,
                               kTerminalDraftIdentity,
                               kTerminalAuthoredDraftSubmit,
                               kCognitionConfirmedEmpty,
                               kLocalTerminalImmediateLiveAgentInput,
                               kHandoffSourceID,
                               kHandoffSourceAgent,
                               kHandoffSourceDirectory,
                               kHandoffSourceTitle,
                               kQuestionID,
                               kQuestionGeneration,
                               kQuestionOptionLabels,
                               kTerminalAuthoritativePayload,
                               kTerminalDeliveryTool,
                               kTerminalConversationPayload,
                               kTerminalSupersessionPayload,
                               kTerminalReplanCapability,
                               kTerminalInstructionPayload,
                               kTerminalInstructionSource,
                               kTerminalInstructionTarget,
                               kPayloadBoundary,
                               kPayloadLayout,
                               kPayloadSubmitMode,
                               kCatalogIdentities,
                               kAuthoritativeCatalogIdentities,
                               kScreenCommandAuthority,
                               kClosedCardTitle,
                               kAppConversationTarget,
                               kAppConversationPayload,
                               kAppAuthoritativePayload,
                               kTypingConversationPayload,
                               kSnapshotToken,
                               kPid,
                               kApp,
                               kWindow,
                               kElementTitle,
                               kElementRole,
                               kElementAxRole,
                               kElementEnabled,
                               kElementTitles,
                               kElementRoles,
                               kElementAxRoles,
                               kComputerControl,
                               kComputerControlElementToken,
                               kComputerControlSequenceTokens,
                               kComputerControlWindowID,
                               kEditorDestination,
                               kExpectedDestination,
                               kTypingToken,
                               kTypingPid,
                               kTypingApp,
                               kTypingWindow,
                               kTypingRole,
                               kTypingContext})
        args.remove(key);
    for (const QStringList* keys : {&Parts::screenTargetKeys(), &Parts::browserTargetKeys(), &Parts::fileTargetKeys()})
        for (const QString& key : *keys) args.remove(key);
    return args;
}

}  // namespace qm::GateBindingsJson
