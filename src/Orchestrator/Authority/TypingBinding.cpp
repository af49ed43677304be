#include "Orchestrator/Authority/TypingBinding.h"

#include <algorithm>
#include <array>
#include <limits>

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority {
namespace {

bool isNonEmptyString(const QJsonObject& args, const QString& key) {
    const auto value = stringArgument(args, key);
    return value && !value->isEmpty();
}

// A whole number; a fraction or a number beyond 64 bits is none.
std::optional<qint64> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // toInteger falls back for anything that is not a whole number in range; two different
    // fallbacks tell that apart from a stored integer equal to one of them.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1)) return std::nullopt;
    return first;
}

bool isStringArray(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isArray()) return false;
    const QJsonArray array = value.toArray();
    return std::ranges::all_of(array, [](const QJsonValue& item) { return item.isString(); });
}

bool isIntegerArray(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isArray()) return false;
    const QJsonArray array = value.toArray();
    return std::ranges::all_of(array, [](const QJsonValue& item) { return integer(item).has_value(); });
}

bool hasTypingBindingMetadata(const QJsonObject& args) {
    return std::ranges::any_of(typingTargetBindingMetadataKeys(),
                               [&](const QString& key) { return args.contains(key); });
}

// The task identity the binder stamped matches this conversation, session and turn.
std::optional<QString> resolvedTaskToken(const QJsonObject& args, const ToolExecutionContext& context) {
    if (!context.authorityIsFinal || !context.conversationID || !context.sessionGeneration ||
        !context.userIntentEpoch || args.isEmpty()) {
        return std::nullopt;
    }
    if (!isTrueArgument(args, GateKeys::kComputerControlTask)) return std::nullopt;
    if (stringArgument(args, GateKeys::kComputerControlTaskConversation) != *context.conversationID) {
        return std::nullopt;
    }
    if (integerArgument(args, GateKeys::kComputerControlTaskGeneration) != *context.sessionGeneration) {
        return std::nullopt;
    }
    // The epoch is unsigned; a negative stored value never matches.
    const auto epoch = integerArgument(args, GateKeys::kComputerControlTaskEpoch);
    if (!epoch || *epoch < 0 || std::uint64_t(*epoch) != *context.userIntentEpoch) return std::nullopt;
    const auto token = stringArgument(args, GateKeys::kComputerControlTaskToken);
    if (!token || token->isEmpty()) return std::nullopt;
    return token;
}

QString reducedApplicationName(QString name) {
    if (name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive)) name.chop(4);
    return UnicodeText::words(name).join(u' ');
}

}  // namespace

const QSet<QString>& typingTargetBindingMetadataKeys() {
    static const QSet<QString> keys{GateKeys::kTypingToken,  GateKeys::kTypingPid,  GateKeys::kTypingApp,
                                    GateKeys::kTypingWindow, GateKeys::kTypingRole, GateKeys::kTypingContext};
    return keys;
}

const QSet<QString>& documentEditorAppIds() {
    static const QSet<QString> ids{
        // Desktop entry ids, lower-cased as they are compared.
        "org.gnome.texteditor", "org.gnome.gedit", "libreoffice-writer", "org.kde.kwrite", "org.kde.kate",
        "org.xfce.mousepad",    "abiword",
    };
    return ids;
}

bool computerControlTaskContinuationIsBound(ToolName tool, const QJsonObject& args,
                                            const ToolExecutionContext& context) {
    const auto token = resolvedTaskToken(args, context);
    if (!token) return false;
    const bool resolved = isTrueArgument(args, GateKeys::kComputerControl);
    const bool hasWindow = integerArgument(args, GateKeys::kComputerControlWindowID).has_value();
    const bool hasElement = stringArgument(args, GateKeys::kComputerControlElementToken).has_value();
    const bool sameTask = stringArgument(args, QStringLiteral("task_token")) == *token;

    switch (tool) {
    case ToolName::listScreenElements:
    case ToolName::openApp: {
        const auto name = stringArgument(args, QStringLiteral("name"));
        return sameTask && name && !name->trimmed().isEmpty();
    }
    case ToolName::clickElement: return resolved && hasElement;
    case ToolName::clickElementSequence:
        return resolved && isStringArray(args, GateKeys::kComputerControlSequenceTokens) &&
               isIntegerArray(args, QStringLiteral("numbers"));
    case ToolName::clickScreenPoint:
        return resolved && isTrueArgument(args, GateKeys::kComputerControlVisual) &&
               integerArgument(args, GateKeys::kVisualX) && integerArgument(args, GateKeys::kVisualY);
    case ToolName::scrollScreenElements:
        return isTrueArgument(args, GateKeys::kDirectAppScroll) || (resolved && hasWindow);
    case ToolName::typeText: return resolved && hasElement && args.value(QStringLiteral("submit")).isBool();
    case ToolName::pressKeys:
        if (!resolved || !hasWindow) return false;
        if (isStringArray(args, GateKeys::kMenuPath)) return true;
        return ComputerControlPolicy::canonicalShortcut(
                   stringArgument(args, QStringLiteral("keys")).value_or(QString()))
            .has_value();
    case ToolName::finishComputerUse: return sameTask;
    default: return false;
    }
}

bool keypadPressIsBound(ToolName tool, const QJsonObject& args, const QString& utterance) {
    if (tool != ToolName::clickElement && tool != ToolName::clickElementSequence) return false;
    // Setting a value or opening a menu is no key press.
    if (args.contains(QLatin1String("control_action")) || args.contains(QLatin1String("value"))) return false;
    const std::optional<QString> app = stringArgument(args, GateKeys::kApp);
    const QJsonValue enabled = args.value(GateKeys::kElementEnabled);
    if (!app || !integerArgument(args, GateKeys::kPid) || !enabled.isBool() || !enabled.toBool()) return false;
    const QStringList appWords = UnicodeText::runs(app->toLower(), &UnicodeText::isLetter);
    const QStringList spoken = UnicodeText::runs(utterance.toLower(), &UnicodeText::isLetter);
    const bool named = !appWords.isEmpty() &&
                       std::ranges::all_of(appWords, [&](const QString& word) { return spoken.contains(word); });
    const bool calculator = std::ranges::any_of(
        appWords, [](const QString& word) { return word.contains(QLatin1String("calc")) || word == u"qalculate"; });
    if (!named && !calculator) return false;
    const QSet<QString> lead(appWords.cbegin(), appWords.cend());
    const std::optional<QList<KeypadSequencePolicy::Key>> keys = KeypadSequencePolicy::pressedKeys(utterance, lead);
    if (!keys || keys->isEmpty()) return false;
    if (tool == ToolName::clickElementSequence) {
        const QJsonValue titles = args.value(GateKeys::kElementTitles);
        if (!titles.isArray()) return false;
        QStringList pressed;
        for (const QJsonValue& title : titles.toArray()) pressed.append(title.toString());
        return KeypadSequencePolicy::verdict(pressed, utterance) == KeypadSequencePolicy::Verdict::grounded;
    }
    const std::optional<KeypadSequencePolicy::Key> key =
        KeypadSequencePolicy::keyForTitle(stringArgument(args, GateKeys::kElementTitle).value_or(QString()));
    if (!key) return false;
    using Kind = KeypadSequencePolicy::Key::Kind;
    if (key->kind == Kind::clear)
        return keys->first().kind == Kind::digit && std::ranges::any_of(*keys, &KeypadSequencePolicy::Key::isOperator);
    return keys->contains(*key);
}

bool computerControlTaskContinuationIsBound(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                            const ToolExecutionContext& context) {
    return computerControlTaskContinuationIsBound(tool, GateBindingsJson::withScreenBindings(args, bound), context);
}

bool computerControlTaskContinuationIsBound(const QString& tool, const QJsonObject& args,
                                            const ToolExecutionContext& context) {
    const std::optional<ToolName> name = toolName(tool);
    return name && computerControlTaskContinuationIsBound(*name, args, context);
}

bool verifiedTerminalDraftIsLocallyBound(const QJsonObject& args) {
    return verifiedTerminalDraftIsLocallyBound(GateBindingsJson::readForRules(args));
}

bool verifiedTerminalDraftIsLocallyBound(const GateBindings& bound) {
    return bound.draft.identity && !bound.draft.identity->isEmpty() && bound.terminal.locallyBound();
}

bool typingTargetIsLocallyBound(const QJsonObject& args) {
    const auto pid = integerArgument(args, GateKeys::kTypingPid);
    return isNonEmptyString(args, GateKeys::kTypingToken) && pid && *pid >= 0 &&
           *pid <= std::numeric_limits<std::int32_t>::max() && isNonEmptyString(args, GateKeys::kTypingApp) &&
           stringArgument(args, GateKeys::kTypingWindow).has_value() && isNonEmptyString(args, GateKeys::kTypingRole);
}

bool typingIsScreenGroundingCandidate(const QJsonObject& args) {
    return isTrueArgument(args, GateKeys::kScreenGroundingCandidate) &&
           !isTrueArgument(args, QStringLiteral("submit")) && !hasTypingBindingMetadata(args);
}

bool typingIsScreenGroundingEligible(const QJsonObject& args, const ToolExecutionContext& context) {
    return context.hasFinalGeminiSemanticEnvelope() && !isTrueArgument(args, QStringLiteral("submit")) &&
           isNonEmptyString(args, QStringLiteral("text")) && !hasTypingBindingMetadata(args);
}

bool hasExplicitTypingDeictic(const QString& text) {
    static const std::array<QLatin1String, 14> phrases{
        QLatin1String("type this here"),       QLatin1String("type it here"),
        QLatin1String("paste this here"),      QLatin1String("paste it here"),
        QLatin1String("in this field"),        QLatin1String("into this field"),
        QLatin1String("in the current field"), QLatin1String("into the current field"),
        QLatin1String("in the focused field"), QLatin1String("into the focused field"),
        QLatin1String("in this box"),          QLatin1String("into this box"),
        QLatin1String("in the search box"),    QLatin1String("into the search box"),
    };
    return std::ranges::any_of(phrases, [&](QLatin1String phrase) { return text.contains(phrase); });
}

QJsonObject unboundTypingTargetFailure() {
    return ComputerControlOutcomeJudge::annotate(QJsonObject{
        {"status", "failed"},
        {"error",
         "No exact editable field was available, so no text was typed. Inspect the requested app's controls "
         "and choose a supported next step from that fresh observation."},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "computer_control_exact_editor_required"},
        {"automatic_recovery", "list_controls"},
        {"next_required_action", "list_controls"},
    });
}

void bindAppDeliveryConversationReference(QJsonObject& args, BoundAppDelivery& app,
                                          const ToolExecutionContext& context) {
    app.conversationTarget = false;
    app.conversationPayload = false;
    if (!context.hasFinalGeminiSemanticEnvelope()) return;
    // Recent intents are oldest first; the latest reference counts.
    const QStringList& intents = context.recentUserIntents;
    app.conversationTarget = std::any_of(intents.crbegin(), intents.crend(), [&](const QString& intent) {
        return appNameIsStrictlyBound(QStringLiteral("name"), args, intent);
    });
    if (const auto payload =
            conversationReferencedPayload(stringArgument(args, QStringLiteral("text")), context.userIntent, intents)) {
        args.insert(QStringLiteral("text"), *payload);
        app.conversationPayload = true;
    }
}

void bindTypingConversationReference(QJsonObject& args, BoundAppDelivery& app, const ToolExecutionContext& context) {
    app.typingConversationPayload = false;
    if (!context.hasFinalGeminiSemanticEnvelope()) return;
    if (const auto payload = conversationReferencedPayload(stringArgument(args, QStringLiteral("text")),
                                                           context.userIntent, context.recentUserIntents)) {
        args.insert(QStringLiteral("text"), *payload);
        app.typingConversationPayload = true;
    }
}

QJsonObject appDeliveryArgumentsByBindingConversationReference(const QJsonObject& args,
                                                               const ToolExecutionContext& context) {
    QJsonObject bound = args;
    bound.remove(GateKeys::kAppConversationTarget);
    bound.remove(GateKeys::kAppConversationPayload);
    BoundAppDelivery app;
    bindAppDeliveryConversationReference(bound, app, context);
    if (app.conversationTarget) bound.insert(GateKeys::kAppConversationTarget, true);
    if (app.conversationPayload) bound.insert(GateKeys::kAppConversationPayload, true);
    return bound;
}

QJsonObject typingArgumentsByBindingConversationReference(const QJsonObject& args,
                                                          const ToolExecutionContext& context) {
    QJsonObject bound = args;
    bound.remove(GateKeys::kTypingConversationPayload);
    BoundAppDelivery app;
    bindTypingConversationReference(bound, app, context);
    if (app.typingConversationPayload) bound.insert(GateKeys::kTypingConversationPayload, true);
    return bound;
}

bool sameApplicationName(const QString& a, const QString& b) {
    const QString first = reducedApplicationName(a);
    return !first.isEmpty() && first == reducedApplicationName(b);
}

bool launchedBundleMatches(const QString& expected, const std::optional<QString>& actual) {
    if (!actual) return true;
    const QString wanted = expected.toLower();
    const QString launched = actual->toLower();
    return wanted == launched || launched.startsWith(wanted + u'.') || wanted.startsWith(launched + u'.');
}

bool userAsksForNewLine(const QString& utterance) {
    static const QSet<QString> words{"enter", "return", "newline", "submit", "send"};
    const QString lowered = utterance.toLower();
    const QStringList runs = UnicodeText::runs(lowered, UnicodeText::isLetter);
    return std::ranges::any_of(runs, [](const QString& run) { return words.contains(run); }) ||
           lowered.contains(QLatin1String("new line")) || lowered.contains(QLatin1String("line break"));
}

bool returnIsUnaskedInDocumentEditor(const QJsonObject& args, const QString& utterance,
                                     const std::function<std::optional<QString>(qint64)>& applicationIdentifier) {
    const QJsonValue submit = args.value(QStringLiteral("submit"));
    if (!submit.isBool() || !submit.toBool() || !applicationIdentifier) return false;
    const std::optional<qint64> pid = integerArgument(args, GateKeys::kTypingPid);
    if (!pid) return false;
    const std::optional<QString> application = applicationIdentifier(*pid);
    return application && documentEditorAppIds().contains(application->toLower()) && !userAsksForNewLine(utterance);
}

bool userAsksToSendIntoComposer(const QJsonObject& args, const QString& utterance,
                                const std::function<std::optional<QString>(qint64)>& applicationIdentifier) {
    const std::optional<QString> text = stringArgument(args, QStringLiteral("text"));
    const std::optional<qint64> pid = integerArgument(args, GateKeys::kTypingPid);
    if (!text || !pid || !applicationIdentifier) return false;
    const std::optional<QString> application = applicationIdentifier(*pid);
    if (!application || documentEditorAppIds().contains(application->toLower()) ||
        ScreenGroundedDeliveryPolicy::isTerminalClass(*application))
        return false;
    return userWordsRequestSubmission(*text, utterance) == std::optional(true);
}

}  // namespace qm::IntentAuthority
