#include "Orchestrator/Authority/TerminalPayloadGrounding.h"

#include <algorithm>
#include <string_view>

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUuid>

#include <unicode/uchar.h>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/TerminalPayloadConstraints.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm::IntentAuthority {
namespace {

using TerminalPromptInputPolicy::normalizedForDelivery;

// Strings compare by canonical equivalence.
bool canonicallyEqual(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a || !b) return !a && !b;
    return canonicallyEqual(*a, *b);
}

constexpr std::u16string_view kTerminalControlCharacters = u";|&`$()<>/\\-{}[]\n\r\t*^%#~=\"'";

bool isTerminalControlCharacter(QChar c) {
    return kTerminalControlCharacters.find(c.unicode()) != std::u16string_view::npos;
}

bool firstScalarIsAlphabeticOrNumeric(QStringView character) {
    if (character.isEmpty()) return false;
    const bool pair = character.size() >= 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate();
    const auto scalar =
        static_cast<UChar32>(pair ? QChar::surrogateToUcs4(character[0], character[1]) : character[0].unicode());
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool startsWithLetterOrDigit(const QString& character) {
    return !character.isEmpty() && UnicodeText::isLetterOrNumber(QStringView(character).toUcs4().constFirst());
}

// A shell command binds only where it stands as its own word: the characters around an
// occurrence are neither letters nor digits ("ls" is not in "tools"). Case as written.
bool containsAsShellWord(const QString& text, const QString& command) {
    const QString haystack = text.normalized(QString::NormalizationForm_C);
    const QString needle = command.normalized(QString::NormalizationForm_C);
    if (needle.isEmpty()) return false;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(haystack);
    for (qsizetype from = haystack.indexOf(needle); from >= 0; from = haystack.indexOf(needle, from + 1)) {
        const qsizetype end = from + needle.size();
        const auto start = std::ranges::lower_bound(boundaries, from);
        const auto stop = std::ranges::lower_bound(boundaries, end);
        // An occurrence that splits a user-perceived character is no occurrence.
        if (start == boundaries.cend() || *start != from || stop == boundaries.cend() || *stop != end) continue;
        const QString before =
            start == boundaries.cbegin() ? QString() : haystack.mid(*(start - 1), from - *(start - 1));
        const QString after = stop + 1 == boundaries.cend() ? QString() : haystack.mid(end, *(stop + 1) - end);
        if (!startsWithLetterOrDigit(before) && !startsWithLetterOrDigit(after)) return true;
    }
    return false;
}

bool isProtectedOrNumeric(const QString& word) {
    return terminalPayloadProtectedTokens().contains(word) || isNumericWord(word);
}

bool isSliceOfDeliveryForm(const QString& text, const QString& intent) {
    const std::optional<QString> delivered = normalizedForDelivery(intent);
    return delivered && isContiguousWordSlice(text, *delivered);
}

bool referenceKindIsFocusedOrSole(const BoundTerminal& terminal) {
    return terminal.referenceKind == TerminalReferenceKind::focused ||
           terminal.referenceKind == TerminalReferenceKind::sole;
}

// Blank counts as absent, as it does for every argument.
bool isNonBlank(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// The words of the clause that governs a prompt: the utterance without its dictated text.
QStringList governingEvidenceWords(const QJsonObject& args, const QString& intent, const QStringList& intentWords) {
    const QJsonValue text = args.value(QLatin1String("text"));
    if (!text.isString() || text.toString().isEmpty()) return intentWords;
    QJsonObject payload;
    payload.insert(QStringLiteral("text"), text);
    const QString evidence =
        governingAuthorityIntent(ToolName::sendPrompt, payload, GateBindings{}, intent, intentWords);
    return evidence == intent ? intentWords : normalizedWords(evidence);
}

}  // namespace

const QSet<QString>& terminalControlCharacters() {
    static const QSet<QString> characters = [] {
        QSet<QString> set;
        for (const char16_t c : kTerminalControlCharacters) set.insert(QString(QChar(c)));
        return set;
    }();
    return characters;
}

QString terminalCanonicalText(const QString& text) {
    // Word boundaries count every script's letters, so "日x's" holds no contraction.
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression have(QStringLiteral("\\b(i|you|we|they)'ve\\b"), unicode);
    static const QRegularExpression are(QStringLiteral("\\b(i|you|we|they)'re\\b"), unicode);
    static const QRegularExpression will(QStringLiteral("\\b(i|you|we|they)'ll\\b"), unicode);
    static const QRegularExpression am(QStringLiteral("\\bi'm\\b"), unicode);
    static const QRegularExpression possessive(QStringLiteral("\\b([a-z0-9]+)'s\\b"), unicode);
    QString canonical = negationFoldedText(text);
    // The contractions all need an apostrophe.
    if (!canonical.contains(u'\'')) return canonical;
    canonical.replace(have, QStringLiteral("\\1 have"));
    canonical.replace(are, QStringLiteral("\\1 are"));
    canonical.replace(will, QStringLiteral("\\1 will"));
    canonical.replace(am, QStringLiteral("i am"));
    canonical.replace(possessive, QStringLiteral("\\1 s"));
    return canonical;
}

QStringList terminalScalarAndControlTokens(const QString& text) {
    QStringList tokens;
    const QString canonical = terminalCanonicalText(text);
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(canonical);
    qsizetype runStart = -1;
    for (qsizetype i = 0; i + 1 < boundaries.size(); ++i) {
        const QStringView character = QStringView(canonical).sliced(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (firstScalarIsAlphabeticOrNumeric(character)) {
            if (runStart < 0) runStart = boundaries[i];
            continue;
        }
        if (runStart >= 0) {
            tokens.append(canonical.sliced(runStart, boundaries[i] - runStart));
            runStart = -1;
        }
        if (character.size() == 1 && isTerminalControlCharacter(character.front())) tokens.append(character.toString());
    }
    if (runStart >= 0) tokens.append(canonical.sliced(runStart));
    return tokens;
}

bool terminalPayloadContainsOnlyUserAuthoredScalars(const QString& payload, const QString& intent) {
    const QStringList payloadTokens = terminalScalarAndControlTokens(payload);
    if (payloadTokens.isEmpty()) return false;
    return wordsOccurInOrder(payloadTokens, terminalScalarAndControlTokens(intent));
}

std::optional<QString> conversationReferencedPayload(const std::optional<QString>& proposed,
                                                     const QString& currentIntent,
                                                     const QStringList& recentUserIntents) {
    if (!proposed) return std::nullopt;
    // Blank counts as absent, as it does for every argument.
    const std::optional<QString> payload = normalizedForDelivery(*proposed);
    if (!payload || payload->trimmed().isEmpty()) return std::nullopt;
    const std::optional<QString> current = normalizedForDelivery(currentIntent);
    for (auto it = recentUserIntents.crbegin(); it != recentUserIntents.crend(); ++it) {
        const std::optional<QString> recent = normalizedForDelivery(*it);
        if (!recent || recent->trimmed().isEmpty()) continue;
        if (current && canonicallyEqual(*recent, *current)) continue;
        if (canonicallyEqual(*payload, *recent)) return payload;
        if (isContiguousWordSlice(*payload, *recent) &&
            terminalPayloadContainsOnlyUserAuthoredScalars(*payload, *recent))
            return payload;
    }
    return std::nullopt;
}

std::optional<GroundedCognitionTerminalPayload> groundedCognitionTerminalPayload(const QString& proposed,
                                                                                 const QString& currentIntent,
                                                                                 const QStringList& recentUserIntents) {
    const std::optional<QString> payload = normalizedForDelivery(proposed);
    const std::optional<QString> current = normalizedForDelivery(currentIntent);
    if (!payload || !current || payload->trimmed().isEmpty()) return std::nullopt;
    if (isContiguousWordSlice(*payload, *current) && terminalPayloadContainsOnlyUserAuthoredScalars(*payload, *current))
        return GroundedCognitionTerminalPayload{*payload, false};
    if (const auto earlier = conversationReferencedPayload(payload, currentIntent, recentUserIntents))
        return GroundedCognitionTerminalPayload{*earlier, true};
    return std::nullopt;
}

std::optional<QString> transcriptAuthoritativeTerminalPayload(const QString& tool, const QJsonObject& args,
                                                              const QString& userIntent, bool authorityIsFinal,
                                                              bool containsUntrustedContent,
                                                              bool semanticAuthorityEstablished) {
    const std::optional<ToolName> name = toolName(tool);
    if (!name) return std::nullopt;
    return transcriptAuthoritativeTerminalPayload(*name, args, userIntent, authorityIsFinal, containsUntrustedContent,
                                                  semanticAuthorityEstablished);
}

std::optional<QString> transcriptAuthoritativeTerminalPayload(ToolName tool, const QJsonObject& args,
                                                              const QString& userIntent, bool authorityIsFinal,
                                                              bool containsUntrustedContent,
                                                              bool semanticAuthorityEstablished) {
    return transcriptAuthoritativeTerminalPayload(tool, args, GateBindingsJson::readForRules(args), userIntent,
                                                  authorityIsFinal, containsUntrustedContent,
                                                  semanticAuthorityEstablished);
}

std::optional<QString> transcriptAuthoritativeTerminalPayload(ToolName tool, const QJsonObject& args,
                                                              const GateBindings& bound, const QString& userIntent,
                                                              bool authorityIsFinal, bool /*containsUntrustedContent*/,
                                                              bool semanticAuthorityEstablished) {
    if (!authorityIsFinal || !TerminalDeliveryReconciliation::isPromptTool(tool)) return std::nullopt;
    const BoundTerminal& terminal = bound.terminal;
    if (terminal.isShell()) return std::nullopt;
    if (!terminal.uuid().has_value()) return std::nullopt;
    if (!isNonBlank(terminal.title)) return std::nullopt;
    if (!terminal.directory.has_value()) return std::nullopt;
    if (userIntent.trimmed().isEmpty()) return std::nullopt;
    if (semanticAuthorityEstablished) return userIntent;
    QJsonObject withoutText = args;
    withoutText.remove(QStringLiteral("text"));
    const bool targetBound = terminalPromptTargetIsBound(withoutText, bound, userIntent);
    if (terminal.implicitFocus) return userIntent;
    if (targetBound || bound.terminalPayload.replanCapability) return userIntent;
    return std::nullopt;
}

bool terminalDeliveryPayloadIsGrounded(const QJsonObject& args, const QString& intent,
                                       const QStringList& recentUserIntents) {
    return terminalDeliveryPayloadIsGrounded(args, GateBindingsJson::readForRules(args), intent, recentUserIntents);
}

bool terminalDeliveryPayloadIsGrounded(const QJsonObject& args, const GateBindings& bound, const QString& intent,
                                       const QStringList& recentUserIntents) {
    const std::optional<QString> text = textArgument(args, QStringLiteral("text"));
    if (!text) return false;
    if (bound.terminal.isShell()) {
        return containsAsShellWord(intent, *text);
    }
    const TerminalPayloadAuthority& authority = bound.terminalPayload;
    if (authority.supersession) {
        const std::optional<QString> delivered = normalizedForDelivery(intent);
        return delivered && canonicallyEqual(*text, *delivered);
    }
    if (authority.conversation) {
        return canonicallyEqual(conversationReferencedPayload(text, intent, recentUserIntents), text);
    }
    if (bound.payloadBoundary.kind && isSliceOfDeliveryForm(*text, intent)) return true;
    if (authority.authoritative) {
        // An unnamed delivery tool is the send.
        const ToolName tool = authority.deliveryTool.value_or(ToolName::sendPrompt);
        const std::optional<QString> authoritative =
            transcriptAuthoritativeTerminalPayload(tool, args, bound, intent, true, false, true);
        const std::optional<QString> delivered = authoritative ? normalizedForDelivery(*authoritative) : std::nullopt;
        if (delivered) return canonicallyEqual(*text, *delivered);
    }
    if (!terminalPayloadContainsOnlyUserAuthoredScalars(*text, intent)) return false;
    const QStringList payloadWords = normalizedWords(*text);
    if (!terminalPayloadPreservesConstraints(args, bound, intent, payloadWords)) return false;
    const QStringList intentWords = normalizedWords(intent);
    // The first tier of the strict binding, on the words at hand; the others only when it fails.
    if (contains(intentWords, payloadWords) || strictTargetIsBound(QStringLiteral("text"), args, intent)) return true;

    const QSet<QString> content = meaningfulTokens(*text);
    if (content.isEmpty() || !QSet<QString>(content).subtract(meaningfulTokens(intent)).isEmpty()) return false;
    QSet<QString> payloadGuarded;
    QSet<QString> intentGuarded;
    for (const QString& word : payloadWords) {
        if (isProtectedOrNumeric(word)) payloadGuarded.insert(word);
    }
    for (const QString& word : intentWords) {
        if (isProtectedOrNumeric(word)) intentGuarded.insert(word);
    }
    if (!payloadGuarded.subtract(intentGuarded).isEmpty()) return false;
    QStringList keyWords;
    for (const QString& word : payloadWords) {
        if (content.contains(word) || isProtectedOrNumeric(word)) keyWords.append(word);
    }
    return !keyWords.isEmpty() && wordsOccurInOrder(keyWords, intentWords);
}

namespace {

// A name that is no tool still counts for the payloads that need no tool.
bool hasTranscriptAuthoritativePayload(std::optional<ToolName> tool, const QJsonObject& args, const GateBindings& bound,
                                       const ToolExecutionContext& context) {
    const std::optional<QString> text = textArgument(args, QStringLiteral("text"));
    const QString& intent = context.userIntent;
    const TerminalPayloadAuthority& authority = bound.terminalPayload;
    if (context.authorizedTerminalReplanSupersession && authority.supersession && text &&
        context.authorizedTerminalReplanSupersessionPayload) {
        const std::optional<QString> stored =
            normalizedForDelivery(*context.authorizedTerminalReplanSupersessionPayload);
        const std::optional<QString> spoken = normalizedForDelivery(intent);
        if (stored && spoken && canonicallyEqual(*text, *stored) && canonicallyEqual(*stored, *spoken)) return true;
    }
    if (authority.conversation && text &&
        canonicallyEqual(conversationReferencedPayload(text, intent, context.recentUserIntents), text)) {
        return true;
    }
    const bool spokenBoundary = bound.payloadBoundary.kind.has_value();
    if (spokenBoundary && text && isSliceOfDeliveryForm(*text, intent)) return true;
    if (!authority.authoritative || !text) return false;
    const std::optional<QString> authoritative =
        tool ? transcriptAuthoritativeTerminalPayload(
                   *tool, args, bound, intent, context.authorityIsFinal, context.containsUntrustedContent,
                   context.hasFinalGeminiSemanticEnvelope() || context.hasFinalCognitionTerminalEnvelope())
             : std::nullopt;
    const std::optional<QString> delivered = authoritative ? normalizedForDelivery(*authoritative) : std::nullopt;
    if (!delivered) return false;
    if (canonicallyEqual(*text, *delivered)) return true;
    return spokenBoundary && isContiguousWordSlice(*text, *delivered);
}

}  // namespace

bool terminalHasTranscriptAuthoritativePayload(ToolName tool, const QJsonObject& args,
                                               const ToolExecutionContext& context) {
    return hasTranscriptAuthoritativePayload(tool, args, GateBindingsJson::readForRules(args), context);
}

bool terminalHasTranscriptAuthoritativePayload(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                               const ToolExecutionContext& context) {
    return hasTranscriptAuthoritativePayload(tool, args, bound, context);
}

bool terminalHasTranscriptAuthoritativePayload(const QString& tool, const QJsonObject& args,
                                               const ToolExecutionContext& context) {
    return hasTranscriptAuthoritativePayload(toolName(tool), args, GateBindingsJson::readForRules(args), context);
}

bool finalTerminalDeliveryDataPlaneIsBound(const QString& tool, const QJsonObject& args,
                                           const ToolExecutionContext& context) {
    const std::optional<ToolName> name = toolName(tool);
    return !name || finalTerminalDeliveryDataPlaneIsBound(*name, args, context);
}

bool finalTerminalDeliveryDataPlaneIsBound(ToolName tool, const QJsonObject& args,
                                           const ToolExecutionContext& context) {
    return finalTerminalDeliveryDataPlaneIsBound(tool, args, GateBindingsJson::readForRules(args), context);
}

bool finalTerminalDeliveryDataPlaneIsBound(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                           const ToolExecutionContext& context) {
    if (!TerminalDeliveryReconciliation::isPromptTool(tool) || !context.authorityIsFinal) return true;
    if (bound.terminal.isShell()) return true;
    if (context.authorizedTerminalReplanRetry || context.authorizedTerminalReplanSupersession) {
        return hasTranscriptAuthoritativePayload(tool, args, bound, context);
    }
    const TerminalPayloadAuthority& authority = bound.terminalPayload;
    if (authority.replanCapability || authority.supersession || authority.conversation) {
        return hasTranscriptAuthoritativePayload(tool, args, bound, context);
    }
    if (!bound.terminal.locallyBound()) return false;
    const std::optional<QString> text = textArgument(args, QStringLiteral("text"));
    if (!text) return false;
    const std::optional<QString> delivered = normalizedForDelivery(*text);
    // A line break or another control character would submit or steer the terminal.
    if (!delivered || *delivered != *text) return false;
    if (canonicallyEqual(normalizedForDelivery(context.userIntent), delivered)) return true;
    const std::optional<TerminalPayloadAuthority::Instruction>& instruction = authority.instruction;
    return instruction && canonicallyEqual(instruction->payload, *delivered) &&
           canonicallyEqual(instruction->source, context.userIntent) &&
           instruction->targetIdText == bound.terminal.idText;
}

bool terminalPromptTargetIsBound(const QJsonObject& args, const QString& intent) {
    return terminalPromptTargetIsBound(args, GateBindingsJson::readForRules(args), intent);
}

bool terminalPromptTargetIsBound(const QJsonObject& args, const GateBindings& bound, const QString& intent) {
    const BoundTerminal& boundTerminal = bound.terminal;
    if (boundTerminal.outermostSpokenTarget == false) return false;
    const TerminalPayloadAuthority& authority = bound.terminalPayload;
    const bool storedTarget = boundTerminal.implicitFocus || authority.replanCapability;
    const bool authoritativePayload = authority.authoritative || authority.supersession;
    if (storedTarget && authoritativePayload && boundTerminal.hasIdentity()) return true;

    // The name must be spoken in the clause that governs the call, its slot is judged in the
    // whole utterance. Each text is read into words once, and the governing clause only for a
    // name the utterance holds at all (a slot needs the name in it).
    const QStringList intentWords = normalizedWords(intent);
    std::optional<QStringList> evidenceWords;
    const auto inSlot = [&](const QStringList& referenceWords, bool allowsOneEdit) {
        if (!terminalReferenceIsMentionedInWords(referenceWords, intentWords, allowsOneEdit)) return false;
        if (!evidenceWords) evidenceWords = governingEvidenceWords(args, intent, intentWords);
        return !terminalReferenceSlotOffsetsInWords(referenceWords, intentWords, *evidenceWords, allowsOneEdit)
                    .isEmpty();
    };

    if (const std::optional<QString> terminal = stringArgument(args, QStringLiteral("terminal"))) {
        const QStringList terminalWords = normalizedWords(*terminal);
        if (deicticTerminalReferences().contains(terminalWords.join(u' '))) {
            return referenceKindIsFocusedOrSole(boundTerminal) && boundTerminal.hasIdentity() &&
                   inSlot(terminalWords, false);
        }
        if (inSlot(terminalWords, false)) return true;
    }
    if (!isNonBlank(boundTerminal.title) || !boundTerminal.hasIdentity()) return false;
    if (inSlot(normalizedWords(*boundTerminal.title), boundTerminal.uniqueNearSpokenTitle)) return true;
    // The card is one card whichever of its names the words use: "tell codex" names the Codex
    // card titled "Atlas" where the binder found no other card spoken first.
    if (boundTerminal.outermostSpokenTarget != true || boundTerminal.isShell()) return false;
    QStringList agentNames{rawValue(*boundTerminal.agent)};
    agentNames += spokenTargetAliases(*boundTerminal.agent);
    return std::ranges::any_of(agentNames, [&](const QString& name) { return inSlot(normalizedWords(name), false); });
}

bool terminalDraftContinuationTargetIsBound(const QJsonObject& args, const QString& intent) {
    return terminalDraftContinuationTargetIsBound(args, GateBindingsJson::readForRules(args), intent);
}

bool terminalDraftContinuationTargetIsBound(const QJsonObject& args, const GateBindings& bound, const QString& intent) {
    if (terminalPromptTargetIsBound(args, bound, intent)) return true;
    const std::optional<QString> terminal = stringArgument(args, QStringLiteral("terminal"));
    return terminal && isDeicticTerminalReference(*terminal) && referenceKindIsFocusedOrSole(bound.terminal) &&
           bound.terminal.hasIdentity();
}

}  // namespace qm::IntentAuthority
