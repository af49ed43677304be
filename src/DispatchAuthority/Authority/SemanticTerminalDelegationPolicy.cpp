#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/SpokenPayloadBoundaryPolicy.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::SemanticTerminalDelegationPolicy {

namespace {

using UnicodeText::TextRange;

const QString kCurrent = QStringLiteral("current");
const QString kNone = QStringLiteral("none");
const QString kHigh = QStringLiteral("high");
const QString kMedium = QStringLiteral("medium");

// Long-text mode anchors shorter than this are too likely to recur.
constexpr qsizetype kMinimumSpanAnchorCharacters = 12;

const QSet<QString> kRoutingWords{"to",     "in",       "into",    "on",      "for",      "the",     "a",    "an",
                                  "agent",  "terminal", "coding",  "code",    "cli",      "and",     "then", "please",
                                  "kindly", "send",     "submit",  "execute", "executed", "run",     "it",   "this",
                                  "that",   "existing", "current", "draft",   "prompt",   "message", "text"};

const SemanticTerminalDelegationSource* sourceFor(const QString& key,
                                                  const QList<SemanticTerminalDelegationSource>& sources) {
    const auto found = std::ranges::find(sources, key, &SemanticTerminalDelegationSource::key);
    return found == sources.end() ? nullptr : &*found;
}

// CR, LF and CR LF each become one space; any other C0, DEL or C1 scalar
// refuses the text, since a terminal would act on it.
std::optional<QString> normalizedForTerminalDelivery(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool afterCarriageReturn = false;
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        if (c == u'\r') {
            out += u' ';
            afterCarriageReturn = true;
            continue;
        }
        if (c == u'\n') {
            if (!afterCarriageReturn) out += u' ';
            afterCarriageReturn = false;
            continue;
        }
        afterCarriageReturn = false;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return std::nullopt;
        out += unit;
    }
    return out;
}

std::optional<TextRange> looseFind(const QString& text, const QString& needle, qsizetype from = 0) {
    return UnicodeText::find(text, needle, from, UnicodeText::looseSearch);
}

// The offset of the character after the one that starts at `offset`.
qsizetype nextCharacter(const QString& text, qsizetype offset) {
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    const auto next = std::ranges::upper_bound(boundaries, offset);
    return next == boundaries.end() ? text.size() : *next;
}

// The one occurrence of an anchor; none when absent or repeated.
std::optional<TextRange> uniqueOccurrence(const QString& text, const QString& anchor) {
    const std::optional<TextRange> first = looseFind(text, anchor);
    if (!first) return std::nullopt;
    if (looseFind(text, anchor, nextCharacter(text, first->start))) return std::nullopt;
    return first;
}

// Long-text mode: the source text from the unique prefix to the unique suffix.
std::optional<QString> groundedSpanPayload(const QString& prefix, const QString& suffix, const QString& sourceKey,
                                           const QList<SemanticTerminalDelegationSource>& sources) {
    const SemanticTerminalDelegationSource* source = sourceFor(sourceKey, sources);
    if (!source) return std::nullopt;
    const QString head = prefix.trimmed();
    const QString tail = suffix.trimmed();
    if (UnicodeText::characterCount(head) < kMinimumSpanAnchorCharacters ||
        UnicodeText::characterCount(tail) < kMinimumSpanAnchorCharacters)
        return std::nullopt;
    const std::optional<TextRange> start = uniqueOccurrence(source->text, head);
    if (!start) return std::nullopt;
    const std::optional<TextRange> end = uniqueOccurrence(source->text, tail);
    if (!end) return std::nullopt;
    if (end->start < start->start || end->end() < start->end()) return std::nullopt;
    return normalizedForTerminalDelivery(source->text.mid(start->start, end->end() - start->start));
}

// The user's own wording of the first loose occurrence of the model's payload.
std::optional<QString> groundedExactPayload(const QString& payload, const QString& sourceKey,
                                            const QList<SemanticTerminalDelegationSource>& sources) {
    const SemanticTerminalDelegationSource* source = sourceFor(sourceKey, sources);
    if (!source) return std::nullopt;
    const QString trimmed = payload.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const std::optional<TextRange> found = looseFind(source->text, trimmed);
    if (!found) return std::nullopt;
    return normalizedForTerminalDelivery(source->text.mid(found->start, found->length));
}

QStringList routingWords(const QString& text) {
    UnicodeText::FoldOptions options;
    options.locale = UnicodeText::FoldLocale::posix;
    return UnicodeText::words(text, options);
}

// The instruction would only name the terminal ("send it to the codex terminal").
bool isTargetRoutingOnly(const QString& payload, const SemanticTerminalDelegationTarget& target) {
    const QStringList words = routingWords(payload);
    QSet<QString> targetWords;
    for (const QString& word : routingWords(target.title)) targetWords.insert(word);
    for (const QString& word : routingWords(target.agentName)) targetWords.insert(word);
    if (words.isEmpty() || targetWords.isEmpty()) return false;
    if (std::ranges::none_of(words, [&](const QString& word) { return targetWords.contains(word); })) return false;
    return std::ranges::all_of(
        words, [&](const QString& word) { return targetWords.contains(word) || kRoutingWords.contains(word); });
}

std::optional<QString> groundedPayload(const TerminalDelegationSemanticProposal& proposal,
                                       const QList<SemanticTerminalDelegationSource>& sources,
                                       const SemanticTerminalDelegationTarget& target) {
    if (proposal.sourceKey != kCurrent) {
        if (std::optional<QString> span =
                groundedSpanPayload(proposal.payloadPrefix, proposal.payloadSuffix, proposal.sourceKey, sources))
            return span;
        return groundedExactPayload(proposal.payload, proposal.sourceKey, sources);
    }

    const SemanticTerminalDelegationSource* current = sourceFor(kCurrent, sources);
    if (!current) return std::nullopt;
    const std::optional<QString> derived =
        SpokenPayloadBoundaryPolicy::derivePayload(current->text, proposal.routingPrefix, proposal.routingSuffix);
    if (!derived) return std::nullopt;
    const std::optional<QString> normalized = normalizedForTerminalDelivery(*derived);
    if (!normalized || isTargetRoutingOnly(*normalized, target)) return std::nullopt;

    // The routing-stripped words must agree with a second, independent derivation.
    if (const std::optional<QString> span =
            groundedSpanPayload(proposal.payloadPrefix, proposal.payloadSuffix, kCurrent, sources))
        return *span == *normalized ? normalized : std::nullopt;
    if (const std::optional<QString> exact = groundedExactPayload(proposal.payload, kCurrent, sources)) {
        if (*exact == *normalized ||
            SpokenPayloadBoundaryPolicy::deriveExactCurrentAppProviderCore(*normalized, *exact))
            return normalized;
        return std::nullopt;
    }
    const std::optional<QString> conservative = SpokenPayloadBoundaryPolicy::deriveConservativePayload(
        current->text, proposal.routingPrefix, proposal.routingSuffix, {target.title, target.agentName});
    if (!conservative) return std::nullopt;
    const std::optional<QString> second = normalizedForTerminalDelivery(*conservative);
    return second == normalized ? normalized : std::nullopt;
}

QString signatureOf(const BoundPlan& plan) {
    const QStringList parts{
        plan.toolName,
        plan.targetID.toString(QUuid::WithoutBraces).toLower(),
        plan.payload.value_or(QString()),
        plan.submit ? (*plan.submit ? QStringLiteral("true") : QStringLiteral("false")) : QString(),
        plan.retryToken.value_or(QString()),
        plan.compatibleOperation.value_or(QString()),
    };
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0x001F)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

BoundPlan withSignature(BoundPlan plan) {
    plan.signature = signatureOf(plan);
    return plan;
}

std::optional<BoundPlan> bindRetry(const TerminalDelegationSemanticProposal& proposal,
                                   const QList<SemanticTerminalDelegationTarget>& targets,
                                   const QList<SemanticTerminalDelegationRetry>& retries) {
    if (proposal.intentSurface != u"terminal") return std::nullopt;
    const SemanticTerminalDelegationRetry* retry = nullptr;
    if (proposal.retryKey == kNone) {
        if (retries.size() == 1 && proposal.confidence == kHigh) retry = &retries.first();
    } else {
        const auto found = std::ranges::find_if(retries, [&](const SemanticTerminalDelegationRetry& candidate) {
            return candidate.key == proposal.retryKey && candidate.terminalKey == proposal.terminalKey;
        });
        if (found != retries.end()) retry = &*found;
    }
    if (!retry) return std::nullopt;
    if (retry->compatibleOperation != u"send" && retry->compatibleOperation != u"append") return std::nullopt;
    // The terminal must still be the one the failed delivery went to, under the same title.
    const auto target = std::ranges::find_if(targets, [&](const SemanticTerminalDelegationTarget& candidate) {
        return candidate.key == retry->terminalKey && candidate.id == retry->terminalID &&
               candidate.title == retry->terminalTitle;
    });
    if (target == targets.end()) return std::nullopt;
    if (proposal.confidence != kHigh && !(proposal.confidence == kMedium && retries.size() == 1)) return std::nullopt;
    return withSignature(BoundPlan{wireName(ToolName::retryTerminalDelivery),
                                   target->id,
                                   target->title,
                                   std::nullopt,
                                   std::nullopt,
                                   retry->token,
                                   retry->compatibleOperation,
                                   {}});
}

}  // namespace

std::optional<BoundPlan> bind(const TerminalDelegationSemanticProposal& proposal,
                              const QList<SemanticTerminalDelegationSource>& sources,
                              const QList<SemanticTerminalDelegationTarget>& targets,
                              const QList<SemanticTerminalDelegationRetry>& retries) {
    if (proposal.operation == u"retry_failed_delivery") return bindRetry(proposal, targets, retries);

    const auto target = std::ranges::find(targets, proposal.terminalKey, &SemanticTerminalDelegationTarget::key);
    if (target == targets.end()) return std::nullopt;

    const auto planOn = [&](ToolName tool, std::optional<QString> payload = std::nullopt,
                            std::optional<bool> submit = std::nullopt) {
        return withSignature(BoundPlan{
            wireName(tool), target->id, target->title, std::move(payload), submit, std::nullopt, std::nullopt, {}});
    };

    // The two canvas operations are answered under the names of the tools they run.
    const auto canvasTool = toolName(proposal.operation);
    if (proposal.intentSurface == u"canvas" && proposal.confidence == kHigh && proposal.terminalReference == u"named" &&
        canvasTool && toolRow(*canvasTool).has(ToolTrait::cardFocus)) {
        if (proposal.sourceKey != kNone || !proposal.payload.trimmed().isEmpty()) return std::nullopt;
        return planOn(*canvasTool);
    }
    if (proposal.intentSurface != u"terminal") return std::nullopt;
    if (proposal.confidence != kHigh && !(proposal.confidence == kMedium && targets.size() == 1)) return std::nullopt;

    const bool referenceAccepted = proposal.terminalReference == u"named" || proposal.terminalReference == u"spatial" ||
                                   proposal.terminalReference == u"focused_deictic";
    if (!referenceAccepted) return std::nullopt;
    const bool send = proposal.operation == u"send_new_prompt";
    if (send || proposal.operation == u"append_to_draft") {
        const std::optional<QString> payload = groundedPayload(proposal, sources, *target);
        if (!payload) return std::nullopt;
        return planOn(send ? ToolName::sendPrompt : ToolName::appendTerminalPrompt, payload, proposal.submit);
    }
    if (proposal.operation == u"submit_existing_draft") {
        if (proposal.sourceKey != kNone || !proposal.payload.trimmed().isEmpty()) return std::nullopt;
        return planOn(ToolName::submitTerminalPrompt);
    }
    return std::nullopt;
}

}  // namespace qm::SemanticTerminalDelegationPolicy
