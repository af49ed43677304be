#include "Orchestrator/Binding/TerminalTargetBinder.h"

#include <algorithm>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Json/StoredJson.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/ImplicitTerminalTargets.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcTerminal, "terminal")

using IntentAuthority::CanvasNodeCandidate;
using IntentAuthority::isTrueArgument;
using IntentAuthority::stringArgument;

const QString kTerminal = QStringLiteral("terminal");
const QString kTextArgument = QStringLiteral("text");
const QString kReplace = QStringLiteral("replace");
const QString kReference = QStringLiteral("reference");

bool chatTakesPrompts(const AgentChatSession* chat) {
    return chat && chat->isRunning() && chat->transcript().status.kind != AgentChatStatus::Kind::exited;
}

QJsonObject withoutResolvedTerminalKeys(QJsonObject args) {
    for (const QString& key : args.keys())
        if (key.startsWith(GateKeys::kTerminalPrefix)) args.remove(key);
    return args;
}

// The arguments with the terminal under its keys, for the rules that read it from there.
QJsonObject withTerminal(QJsonObject args, const BoundTerminal& terminal) {
    GateBindings bindings;
    bindings.terminal = terminal;
    GateBindingsJson::writeAll(args, bindings);
    return args;
}

TerminalReferenceKind referenceKindOf(const QString& raw) {
    if (raw == u"focused") return TerminalReferenceKind::focused;
    if (raw == u"sole") return TerminalReferenceKind::sole;
    return TerminalReferenceKind::exact;
}

std::optional<TerminalAttachmentAuthority> attachmentAuthorityOf(const QString& raw) {
    if (raw == u"spoken_exact") return TerminalAttachmentAuthority::spokenExact;
    if (raw == u"focused") return TerminalAttachmentAuthority::focused;
    if (raw == u"sole") return TerminalAttachmentAuthority::sole;
    return std::nullopt;
}

}  // namespace

TerminalTargetBinder::TerminalTargetBinder(TerminalManager* terminals, CanvasStore* canvas, AgentChatManager* chats)
    : m_terminals(terminals), m_canvas(canvas), m_chats(chats) {}

QString TerminalTargetBinder::idText(const QUuid& id) { return StoredJson::uuidText(id); }

std::optional<TerminalTargetBinder::Resolved> TerminalTargetBinder::resolvedTerminalSession(
    const QString& reference, bool requiresRunning) const {
    if (!m_terminals || !m_canvas) return std::nullopt;
    if (IntentAuthority::isDeicticTerminalReference(reference)) {
        // Deictic targets are live by construction, so requiresRunning plays no part.
        const QList<TerminalSession*> live = activeSessions(true);
        const std::optional<QUuid> focused = focusedNodeID();
        for (TerminalSession* each : live)
            if (focused == each->id) return Resolved{each, QStringLiteral("focused")};
        if (live.size() == 1) return Resolved{live.first(), QStringLiteral("sole")};
        return std::nullopt;
    }
    TerminalSession* found = m_terminals->findSession(reference);
    if (!found) return std::nullopt;
    if (requiresRunning && !m_canvas->isTerminalDestinationLive(*found)) return std::nullopt;
    return Resolved{found, QStringLiteral("exact")};
}

TerminalSession* TerminalTargetBinder::exitedAgentCard(const QJsonObject& args) const {
    const std::optional<QString> reference = stringArgument(args, kTerminal);
    if (!reference || IntentAuthority::isDeicticTerminalReference(*reference)) return nullptr;
    const std::optional<Resolved> resolved = resolvedTerminalSession(*reference, false);
    if (!resolved || resolved->session->agent == AgentKind::shell) return nullptr;
    return m_canvas->isTerminalDestinationLive(*resolved->session) ? nullptr : resolved->session;
}

std::optional<BoundTerminal> TerminalTargetBinder::boundTerminalReference(const QJsonObject& args, bool requiresRunning,
                                                                          const std::optional<QString>& userIntent,
                                                                          std::optional<ToolName> authorityTool) const {
    const std::optional<QString> reference = stringArgument(args, kTerminal);
    if (!reference) return std::nullopt;
    const std::optional<Resolved> resolved = resolvedTerminalSession(*reference, requiresRunning);
    if (!resolved) return std::nullopt;
    const TerminalSession& bound = *resolved->session;

    BoundTerminal result;
    result.idText = idText(bound.id);
    result.agent = bound.agent;
    result.directory = bound.directory;
    result.title = bound.title();
    result.referenceKind = referenceKindOf(resolved->referenceKind);
    result.wasFocused = focusedNodeID() == bound.id;
    if (!userIntent) return result;

    QString evidenceIntent = *userIntent;
    const std::optional<QString> text = stringArgument(args, kTextArgument);
    if (authorityTool && text && !text->isEmpty())
        evidenceIntent =
            IntentAuthority::governingAuthorityIntent(*authorityTool, QJsonObject{{kTextArgument, *text}}, *userIntent);

    const QList<TerminalSession*> sessions = activeSessions(requiresRunning);
    QList<TerminalSessionReferenceCandidate> candidates;
    candidates.reserve(sessions.size());
    for (const TerminalSession* each : sessions) candidates.append(candidate(*each));
    result.outermostSpokenTarget =
        IntentAuthority::terminalPromptSelectionIsOutermost(bound.id, *userIntent, evidenceIntent, candidates);
    const auto agentCards =
        std::ranges::count_if(sessions, [](const TerminalSession* each) { return each->agent != AgentKind::shell; });
    result.soleAgentCard = bound.agent != AgentKind::shell && agentCards == 1 &&
                           std::ranges::any_of(sessions, [&](const TerminalSession* each) { return each == &bound; });

    if (result.referenceKind == TerminalReferenceKind::exact) {
        // A title spoken as the target names this card only when no other card's title is
        // spoken too.
        QList<QUuid> spoken;
        for (const TerminalSession* each : sessions) {
            if (requiresRunning && !each->isRunning() && !chatTakesPrompts(chatSession(each->id))) continue;
            if (!IntentAuthority::terminalReferenceSpokenTargetSlotOffsets(each->title(), *userIntent, evidenceIntent,
                                                                           true)
                     .isEmpty())
                spoken.append(each->id);
        }
        result.uniqueNearSpokenTitle = spoken == QList<QUuid>{bound.id};
    }
    return result;
}

std::optional<BoundTerminal> TerminalTargetBinder::boundTerminalTarget(const QJsonObject& args,
                                                                       const QString& userIntent,
                                                                       ToolName authorityTool) const {
    const std::optional<QString> text = stringArgument(args, kTextArgument);
    if (!text || text->isEmpty()) return std::nullopt;
    return boundTerminalReference(args, true, userIntent, authorityTool);
}

std::optional<std::optional<QString>> TerminalTargetBinder::verifiedTerminalDraftIdentity(
    const QJsonObject& args, const BoundTerminal& terminal, bool allowsImmediateAuthoredSubmission) const {
    const std::optional<QUuid> id = terminal.uuid();
    if (!id) return std::nullopt;
    TerminalSession* session = this->session(*id);
    if (!session || !IntentAuthority::terminalSessionMatchesBinding(*session, terminal)) return std::nullopt;

    std::optional<QString> identity;
    bool isChatCard = false;
    if (const AgentChatSession* chat = chatSession(*id)) {
        // A chat card's draft lives in its chat, whatever its terminal shows.
        if (!chat->draft().isEmpty()) {
            identity = chat->draftIdentity();
            isChatCard = true;
        }
    } else if (allowsImmediateAuthoredSubmission) {
        identity = session->verifiedAuthoredDraftIdentityForImmediateSubmission();
    } else {
        // None while a delivery is queued, active or in flight.
        identity = session->verifiedDraftIdentity();
    }

    const bool replace = isTrueArgument(args, kReplace);
    if (identity) {
        if (replace) {
            // Replacing a terminal's draft cannot be made exact; a chat's only with the
            // identity the caller saw.
            if (!isChatCard) return std::nullopt;
            if (stringArgument(args, QStringLiteral("draft_identity")) != identity) return std::nullopt;
        }
        return identity;
    }
    // Unseen text on a shell's line would run with whatever is appended to it.
    if (session->agent == AgentKind::shell || replace) return std::nullopt;
    return std::optional<QString>();
}

std::optional<BoundTerminal> TerminalTargetBinder::boundTerminalAttachmentTarget(const QJsonObject& args,
                                                                                 const QString& userIntent) const {
    const QList<TerminalSessionReferenceCandidate> candidates = liveReferenceCandidates();
    QJsonObject named = args;
    if (const std::optional<QUuid> spoken = TerminalSessionReferencePolicy::resolvedID(userIntent, candidates))
        named.insert(kTerminal, idText(*spoken));
    std::optional<BoundTerminal> bound =
        boundTerminalReference(named, true, userIntent, ToolName::captureAndAttachScreenshot);
    if (!bound) return std::nullopt;
    const std::optional<QUuid> selected = bound->uuid();
    if (!selected) return std::nullopt;
    const std::optional<QString> authority =
        IntentAuthority::terminalAttachmentTargetAuthority(userIntent, *selected, focusedNodeID(), candidates);
    if (!authority) return std::nullopt;
    bound->attachmentAuthority = attachmentAuthorityOf(*authority);
    if (!bound->attachmentAuthority) return std::nullopt;
    return bound;
}

std::optional<QJsonObject> TerminalTargetBinder::bindTerminalReference(const QJsonObject& args, bool requiresRunning,
                                                                       const std::optional<QString>& userIntent,
                                                                       std::optional<ToolName> authorityTool) const {
    const std::optional<BoundTerminal> bound = boundTerminalReference(args, requiresRunning, userIntent, authorityTool);
    if (!bound) return std::nullopt;
    return withTerminal(withoutResolvedTerminalKeys(args), *bound);
}

std::optional<QJsonObject> TerminalTargetBinder::bindTerminalTarget(const QJsonObject& args, const QString& userIntent,
                                                                    ToolName authorityTool) const {
    const std::optional<BoundTerminal> bound = boundTerminalTarget(args, userIntent, authorityTool);
    if (!bound) return std::nullopt;
    return withTerminal(withoutResolvedTerminalKeys(args), *bound);
}

std::optional<QJsonObject> TerminalTargetBinder::bindVerifiedTerminalDraft(
    const QJsonObject& args, bool allowsImmediateAuthoredSubmission) const {
    const std::optional<std::optional<QString>> identity =
        verifiedTerminalDraftIdentity(GateBindingsJson::withoutBoundKeys(args), GateBindingsJson::read(args).terminal,
                                      allowsImmediateAuthoredSubmission);
    if (!identity) return std::nullopt;
    QJsonObject result = args;
    if (*identity) result.insert(GateKeys::kTerminalDraftIdentity, **identity);
    return result;
}

std::optional<QJsonObject> TerminalTargetBinder::bindTerminalAttachmentTarget(const QJsonObject& args,
                                                                              const QString& userIntent) const {
    const std::optional<BoundTerminal> bound = boundTerminalAttachmentTarget(args, userIntent);
    if (!bound) return std::nullopt;
    return withTerminal(withoutResolvedTerminalKeys(args), *bound);
}

QJsonObject TerminalTargetBinder::locallyBindingCloseReference(const QJsonObject& args,
                                                               const ToolExecutionContext& context) const {
    if (!context.hasFinalGeminiSemanticEnvelope() || !m_canvas || !m_terminals) return args;

    QList<CanvasNodeCandidate> cards;
    QList<TerminalSessionReferenceCandidate> terminals;
    for (const CanvasNode& card : m_canvas->nodes()) {
        cards.append({card.id, card.title});
        if (const TerminalSession* each = session(card.id)) terminals.append(candidate(*each));
    }
    const auto isCard = [&](const QUuid& id) {
        return std::ranges::any_of(cards, [&](const CanvasNodeCandidate& card) { return card.id == id; });
    };

    // The terminal candidates are cards themselves, so a terminal they name is a card.
    std::optional<QUuid> target = TerminalSessionReferencePolicy::resolvedID(context.userIntent, terminals);
    if (!target) target = IntentAuthority::uniqueCanvasNodeID(context.userIntent, cards);
    if (!target && cards.size() == 1) target = cards.first().id;

    const auto count = static_cast<long>(cards.size());
    if (target) {
        QJsonObject result = args;
        result.insert(kReference, idText(*target));
        qCInfo(lcTerminal, "close target locally bound — candidates=%ld, verified=true", count);
        return result;
    }
    const std::optional<QString> reference = stringArgument(args, kReference);
    if (reference && !reference->trimmed().isEmpty()) return args;

    const std::optional<QUuid> focused = focusedNodeID();
    if (focused && isCard(*focused) &&
        !IntentAuthority::spokenWordsNearlyNameAnotherPanel(context.userIntent, cards, *focused)) {
        QJsonObject result = args;
        result.insert(kReference, idText(*focused));
        qCInfo(lcTerminal, "close target bound to the focused panel — candidates=%ld", count);
        return result;
    }
    qCInfo(lcTerminal, "close target remained ambiguous — candidates=%ld, verified=false", count);
    return args;
}

std::optional<QString> TerminalTargetBinder::cardTitle(const QString& reference) const {
    if (!m_canvas || !StoredJson::isUuidText(reference)) return std::nullopt;
    const QUuid id = QUuid::fromString(reference);
    for (const CanvasNode& card : m_canvas->nodes())
        if (card.id == id) return card.title;
    return std::nullopt;
}

std::optional<AgentKind> TerminalTargetBinder::agentOfReferencedTerminal(const QString& reference) const {
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty() || !m_terminals) return std::nullopt;
    const TerminalSession* found = m_terminals->findSession(trimmed);
    if (!found) return std::nullopt;
    return found->agent;
}

QList<TerminalSessionReferenceCandidate> TerminalTargetBinder::liveReferenceCandidates() const {
    QList<TerminalSessionReferenceCandidate> candidates;
    for (const TerminalSession* each : activeSessions(true)) candidates.append(candidate(*each));
    return candidates;
}

QList<TerminalSessionReferenceCandidate> TerminalTargetBinder::referenceCandidates() const {
    QList<TerminalSessionReferenceCandidate> candidates;
    for (const TerminalSession* each : activeSessions(false)) candidates.append(candidate(*each));
    return candidates;
}

TerminalSessionReferenceCandidate TerminalTargetBinder::candidate(const TerminalSession& session) {
    return {session.id, session.title(), session.agent, displayName(session.agent)};
}

TerminalSession* TerminalTargetBinder::session(const QUuid& id) const {
    return m_terminals ? m_terminals->session(id) : nullptr;
}

AgentChatSession* TerminalTargetBinder::chatSession(const QUuid& id) const {
    return m_chats ? m_chats->session(id) : nullptr;
}

std::optional<QUuid> TerminalTargetBinder::focusedNodeID() const {
    return m_canvas ? m_canvas->camera().focusedNodeID() : std::nullopt;
}

QList<TerminalSession*> TerminalTargetBinder::activeSessions(bool liveOnly) const {
    QList<TerminalSession*> sessions;
    if (!m_terminals || !m_canvas) return sessions;
    for (const QUuid& id : m_canvas->activeTerminalSessionIDs()) {
        TerminalSession* each = session(id);
        if (each && (!liveOnly || m_canvas->isTerminalDestinationLive(*each))) sessions.append(each);
    }
    // Oldest first, so that every caller sees the candidates in one order.
    std::ranges::sort(sessions, {}, [](const TerminalSession* each) { return each->createdSeq; });
    return sessions;
}

}  // namespace qm
