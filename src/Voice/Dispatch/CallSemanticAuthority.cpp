#include "Voice/Dispatch/CallSemanticAuthority.h"

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::CallSemanticAuthority {

namespace {

constexpr qsizetype kLoggedValueMaxCharacters = 64;

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

bool has(std::optional<ToolName> tool, ToolTrait trait) { return tool && toolRow(*tool).has(trait); }

// A raw driver call reads or navigates only when its own tool only observes: its clicks,
// typing and keys are effects that tool output may not have steered.
bool readsOrNavigates(std::optional<ToolName> tool, const QJsonObject& args) {
    if (!has(tool, ToolTrait::readOrNavigation)) return false;
    if (tool != ToolName::computerDriver) return true;
    return DriverToolVocabulary::callEffectKind(args) == DriverToolVocabulary::EffectKind::read;
}

// A value the model chose, made safe for one log line: cut first, so the escapes cannot
// be split, then every quote, backslash and line or control character written out.
QString loggedModelValue(const QString& value) {
    QString cut = value;
    bool wasCut = false;
    if (cut.size() > kLoggedValueMaxCharacters) {
        qsizetype end = kLoggedValueMaxCharacters;
        if (cut.at(end - 1).isHighSurrogate()) --end;
        cut.truncate(end);
        wasCut = true;
    }
    QString out;
    out.reserve(cut.size() + 8);
    for (const QChar c : cut) {
        switch (c.unicode()) {
        case u'"': out += QStringLiteral("\\\""); continue;
        case u'\\': out += QStringLiteral("\\\\"); continue;
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        default: break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (wasCut) out += QChar(0x2026);
    return out;
}

QString actionOf(const QJsonObject& args) {
    const QJsonValue action = args.value(QStringLiteral("action"));
    return action.isString() ? action.toString() : QStringLiteral("none");
}

}  // namespace

std::optional<QString> firstNonEmptyIntentText(const QString& text, bool preferText,
                                               const std::optional<QString>& fallback) {
    if (preferText && !isBlank(text)) return text;
    if (fallback) return fallback;
    if (!isBlank(text)) return text;
    return std::nullopt;
}

Decision decide(const Inputs& inputs) {
    Decision decision;
    const bool echoTurn = inputs.providerEchoSuspectEpoch && *inputs.providerEchoSuspectEpoch == inputs.authorityEpoch;
    // A name the model left unresolved is no tool and has no trait.
    const std::optional<ToolName>& tool = inputs.tool;
    const bool readOrNavigation = readsOrNavigates(tool, inputs.providerArgs);
    const bool tainted = readOrNavigation ? echoTurn : inputs.batchUntrusted && !inputs.linkSelectionAuthorized;
    decision.callContainsUntrustedContent = tainted;

    // The evidence is tested untrimmed: the accumulator already trims what it keeps.
    if (!inputs.executionAuthority && !inputs.snapshotIsFinal && !inputs.effectEvidence.isEmpty() && !tainted &&
        !echoTurn)
        decision.providerEvidenceText = inputs.effectEvidence;

    decision.callAuthorityText =
        inputs.executionAuthority
            ? inputs.executionAuthority
            : firstNonEmptyIntentText(inputs.snapshotText, inputs.snapshotIsFinal, decision.providerEvidenceText);

    const bool hasConversation = !isBlank(inputs.conversationID);
    const bool hasCallID = inputs.providerCallID && !isBlank(*inputs.providerCallID);
    decision.hasProviderEnvelope = decision.callAuthorityText && !tainted && hasConversation && hasCallID;

    const auto legacy = [&](QString reason) {
        decision.outcome = Outcome::legacy;
        decision.detail = std::move(reason);
        return decision;
    };
    if (!decision.callAuthorityText)
        return legacy(QStringLiteral("no_final_local_authority(epoch=%1 witnessed=%2 final=%3)")
                          .arg(inputs.authorityEpoch)
                          .arg(inputs.locallyWitnessedAuthorityEpoch)
                          .arg(inputs.latestUserIntentIsFinal ? QStringLiteral("true") : QStringLiteral("false")));
    if (!tainted) {
        if (decision.hasProviderEnvelope) {
            decision.outcome = Outcome::trusted;
            decision.authorityIsTrusted = true;
            decision.detail = inputs.linkSelectionAuthorized  ? QStringLiteral("local_browser_link_capability")
                              : decision.providerEvidenceText ? QStringLiteral("stable_provider_transcript")
                                                              : QStringLiteral("local_final");
            return decision;
        }
        if (echoTurn) return legacy(QStringLiteral("echo_suspect_turn"));
        return legacy(hasConversation ? QStringLiteral("no_provider_call_id") : QStringLiteral("no_conversation_id"));
    }
    if (!echoTurn && hasConversation && hasCallID) {
        decision.outcome = Outcome::envelopeUnderTaint;
        decision.authorityIsTrusted = true;
        decision.envelopeUnderTaint = true;
        decision.groundedEnvelopeUnderTaint =
            has(tool, ToolTrait::terminalDelivery) || has(tool, ToolTrait::localAdjustment);
        return decision;
    }
    if (echoTurn) return legacy(QStringLiteral("echo_suspect_turn"));
    return legacy(QStringLiteral("untrusted_tool_context"));
}

QString logLine(const Inputs& inputs, const Decision& decision) {
    const QString name = loggedModelValue(inputs.providerName);
    switch (decision.outcome) {
    case Outcome::trusted:
        return QStringLiteral("semantic authority TRUSTED for %1 action=%2 source=%3")
            .arg(name, loggedModelValue(actionOf(inputs.providerArgs)), decision.detail);
    case Outcome::envelopeUnderTaint:
        return QStringLiteral("semantic authority ENVELOPE_UNDER_TAINT for %1: untrusted_tool_context_user_envelope")
            .arg(name);
    case Outcome::legacy:
        return QStringLiteral("semantic authority LEGACY for %1 action=%2: %3")
            .arg(name, loggedModelValue(actionOf(inputs.providerArgs)), decision.detail);
    }
    return {};
}

}  // namespace qm::CallSemanticAuthority
