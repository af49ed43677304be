#include "Orchestrator/Gate/GateBindingsJson.h"

#include <QJsonValue>

#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateBindingsJson {

namespace {

using namespace GateKeys;

const QString kUniqueNearSpokenTitle = QStringLiteral("unique_near_spoken_title");

std::optional<QString> text(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> flag(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

bool isTrue(const QJsonObject& args, const QString& key) { return args.value(key) == QJsonValue(true); }

std::optional<AgentKind> agent(const QJsonObject& args, const QString& key) {
    const std::optional<QString> raw = text(args, key);
    return raw ? AgentKinds::fromRawValue(*raw) : std::nullopt;
}

std::optional<TerminalReferenceKind> referenceKind(const QJsonObject& args) {
    const std::optional<QString> raw = text(args, kTerminalReferenceKind);
    if (raw == u"exact") return TerminalReferenceKind::exact;
    if (raw == u"focused") return TerminalReferenceKind::focused;
    if (raw == u"sole") return TerminalReferenceKind::sole;
    return std::nullopt;
}

QString rawValue(TerminalReferenceKind kind) {
    switch (kind) {
    case TerminalReferenceKind::exact: return QStringLiteral("exact");
    case TerminalReferenceKind::focused: return QStringLiteral("focused");
    case TerminalReferenceKind::sole: return QStringLiteral("sole");
    }
    return {};
}

std::optional<TerminalAttachmentAuthority> attachmentAuthority(const QJsonObject& args) {
    const std::optional<QString> raw = text(args, kTerminalAttachmentAuthority);
    if (raw == u"spoken_exact") return TerminalAttachmentAuthority::spokenExact;
    if (raw == u"focused") return TerminalAttachmentAuthority::focused;
    if (raw == u"sole") return TerminalAttachmentAuthority::sole;
    return std::nullopt;
}

QString rawValue(TerminalAttachmentAuthority authority) {
    switch (authority) {
    case TerminalAttachmentAuthority::spokenExact: return QStringLiteral("spoken_exact");
    case TerminalAttachmentAuthority::focused: return QStringLiteral("focused");
    case TerminalAttachmentAuthority::sole: return QStringLiteral("sole");
    }
    return {};
}

std::optional<QMap<QString, QString>> optionLabels(const QJsonObject& args) {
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

void put(QJsonObject& args, const QString& key, const std::optional<QString>& value) {
    if (value) args.insert(key, *value);
}

void put(QJsonObject& args, const QString& key, const std::optional<AgentKind>& value) {
    if (value) args.insert(key, qm::rawValue(*value));
}

void putFlag(QJsonObject& args, const QString& key, bool value) {
    if (value) args.insert(key, true);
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

}  // namespace

GateBindings read(const QJsonObject& args) {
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
    bindings.question.generation = IntentAuthority::integerArgument(args, kQuestionGeneration);
    bindings.question.optionLabels = optionLabels(args);
    return bindings;
}

void writeHandlerFacing(QJsonObject& args, const GateBindings& bindings) {
    writeTerminalIdentity(args, bindings.terminal);
    writeDraft(args, bindings.draft);
    writeHandoffSource(args, bindings.handoffSource);
    writeQuestionIdentity(args, bindings.question);
}

void writeAll(QJsonObject& args, const GateBindings& bindings) {
    writeHandlerFacing(args, bindings);
    const BoundTerminal& terminal = bindings.terminal;
    if (terminal.referenceKind) args.insert(kTerminalReferenceKind, rawValue(*terminal.referenceKind));
    if (terminal.wasFocused) args.insert(kTerminalWasFocused, *terminal.wasFocused);
    if (terminal.outermostSpokenTarget) args.insert(kTerminalOutermostSpokenTarget, *terminal.outermostSpokenTarget);
    if (terminal.uniqueNearSpokenTitle) args.insert(kTerminalUserReferenceKind, kUniqueNearSpokenTitle);
    putFlag(args, kTerminalImplicitFocus, terminal.implicitFocus);
    putFlag(args, kTerminalImplicitRead, terminal.implicitRead);
    if (terminal.attachmentAuthority)
        args.insert(kTerminalAttachmentAuthority, rawValue(*terminal.attachmentAuthority));
    if (const auto& labels = bindings.question.optionLabels) {
        QJsonObject object;
        for (auto it = labels->begin(); it != labels->end(); ++it) object.insert(it.key(), it.value());
        args.insert(kQuestionOptionLabels, object);
    }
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
                               kQuestionOptionLabels})
        args.remove(key);
    return args;
}

GateBindings transitionalBindings(const QJsonObject& args) { return read(args); }

}  // namespace qm::GateBindingsJson
