#include "Orchestrator/TerminalTools/TerminalCardTools.h"

#include <algorithm>

#include <QJsonArray>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/OutsideData.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

namespace {

constexpr int kDefaultLines = 40;
constexpr int kMinimumLines = 5;
constexpr int kMaximumLines = 200;
// A screen line is at most a few hundred columns; this only stops a runaway line.
constexpr qsizetype kCharactersPerLineMaximum = 1024;
constexpr qsizetype kDraftMaximum = 16000;
constexpr qsizetype kWorkingOnMaximum = 600;

const QString kReadRefusal = QStringLiteral(
    "The exact terminal selected for this read changed or closed, so Quillmere did not expose another terminal's "
    "output.");

int requestedLines(const QJsonObject& args) {
    const std::optional<qint64> lines = IntentAuthority::integerArgument(args, QStringLiteral("lines"));
    return lines ? static_cast<int>(std::clamp<qint64>(*lines, kMinimumLines, kMaximumLines)) : kDefaultLines;
}

QJsonArray questionsOf(const AgentChatTranscript& transcript) {
    QJsonArray questions;
    for (const AgentChatQuestionRequest& question : transcript.pendingQuestions) {
        QJsonArray fields;
        for (const AgentChatQuestionField& field : question.fields) {
            QJsonArray options;
            for (const AgentChatQuestionField::Option& option : field.options)
                options.append(QJsonObject{
                    {QStringLiteral("id"), option.id},
                    {QStringLiteral("label"), TerminalCardTools::outsideText(option.label, kWorkingOnMaximum)},
                    {QStringLiteral("detail"), TerminalCardTools::outsideText(option.detail, kWorkingOnMaximum)}});
            fields.append(
                QJsonObject{{QStringLiteral("id"), field.id},
                            {QStringLiteral("title"), TerminalCardTools::outsideText(field.title, kWorkingOnMaximum)},
                            {QStringLiteral("detail"), TerminalCardTools::outsideText(field.detail, kWorkingOnMaximum)},
                            {QStringLiteral("type"), field.type},
                            {QStringLiteral("multiple"), field.multiple},
                            {QStringLiteral("required"), field.required},
                            {QStringLiteral("allows_other"), field.allowsOther},
                            {QStringLiteral("secret"), field.secret},
                            {QStringLiteral("options"), options}});
        }
        questions.append(
            QJsonObject{{QStringLiteral("id"), question.id},
                        {QStringLiteral("title"), TerminalCardTools::outsideText(question.title, kWorkingOnMaximum)},
                        {QStringLiteral("fields"), fields}});
    }
    return questions;
}

enum class CardCheck : bool { unverified, verified };
enum class CardEffect : bool { none, committed };

QJsonObject outcome(const QString& status, CardCheck check, CardEffect effect, const QString& note) {
    return {{QStringLiteral("status"), status},
            {QStringLiteral("verified"), check == CardCheck::verified},
            {QStringLiteral("effect_committed"), effect == CardEffect::committed},
            {QStringLiteral("note"), note}};
}

}  // namespace

TerminalCardTools::TerminalCardTools(const ToolRouter::Services& services) : m_services(services) {}

QString TerminalCardTools::outsideText(const QString& text, qsizetype maximum) {
    return OutsideData::cleaned(text, maximum);
}

void TerminalCardTools::install(ToolRouter& router) {
    if (!m_services.terminals || !m_services.canvas) return;
    router.setHandler(ToolName::readTerminal, ToolRouter::immediate([this](const QJsonObject& args, const auto& token) {
                          return readTerminal(args, token);
                      }));
    router.setHandler(ToolName::interruptTerminal,
                      ToolRouter::immediate([this](const QJsonObject& args, const auto& token) {
                          return interruptTerminal(args, token);
                      }));
    router.setHandler(ToolName::answerTerminalQuestion,
                      ToolRouter::immediate([this](const QJsonObject& args, const auto& token) {
                          return answerTerminalQuestion(args, token);
                      }));
    router.setHandler(ToolName::setTerminalPresentation,
                      ToolRouter::immediate([this](const QJsonObject& args, const auto& token) {
                          return setTerminalPresentation(args, token);
                      }));
    router.setHandler(ToolName::newTerminalConversation,
                      ToolRouter::immediate([this](const QJsonObject& args, const auto& token) {
                          return newTerminalConversation(args, token);
                      }));
}

std::optional<std::pair<TerminalSession*, CanvasNode>> TerminalCardTools::liveCodingAgentSession(
    const QJsonObject& args) const {
    const QJsonValue reference = args.value(QStringLiteral("terminal"));
    if (!reference.isString()) return std::nullopt;
    const QString trimmed = reference.toString().trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    TerminalSession* session = m_services.terminals->findSession(trimmed);
    if (!session) return std::nullopt;
    std::optional<CanvasNode> node = m_services.canvas->node(session->id);
    if (!node) return std::nullopt;
    return std::pair{session, std::move(*node)};
}

QJsonObject TerminalCardTools::terminalCardReceipt(const TerminalSession& session, const CanvasNode& node,
                                                   const QJsonObject& extra) const {
    QJsonObject receipt{
        {QStringLiteral("terminal_id"), ToolResults::terminalID(session.id)},
        {QStringLiteral("title"), session.title()},
        {QStringLiteral("agent"), displayName(session.agent)},
        {QStringLiteral("presentation"),
         node.presentation == TerminalPresentationMode::tui ? QStringLiteral("tui") : QStringLiteral("terminal")},
    };
    const AgentChatSession* chat = m_services.canvas->chats().session(session.id);
    const TerminalAgentLaunchConfiguration& configuration =
        chat ? chat->launchConfiguration() : session.launchConfiguration();
    receipt.insert(QStringLiteral("permission_mode"), rawValue(configuration.permissionMode));
    if (configuration.model) receipt.insert(QStringLiteral("model"), *configuration.model);
    if (configuration.reasoningEffort)
        receipt.insert(QStringLiteral("reasoning_effort"), *configuration.reasoningEffort);
    if (configuration.fastMode) receipt.insert(QStringLiteral("fast_mode"), *configuration.fastMode);
    const std::optional<QString> conversation =
        chat && chat->transcript().conversationID ? chat->transcript().conversationID : session.conversationID();
    if (conversation) receipt.insert(QStringLiteral("conversation_id"), conversation->left(8));
    for (auto it = extra.begin(); it != extra.end(); ++it) receipt.insert(it.key(), it.value());
    return receipt;
}

QString TerminalCardTools::terminalNames() const {
    const QSet<QUuid> onCanvas = m_services.canvas->activeTerminalSessionIDs();
    QStringList entries;
    for (const TerminalSession* session : m_services.terminals->sessions())
        if (onCanvas.contains(session->id))
            entries.append(QStringLiteral("%1 (%2)").arg(session->title(), rawValue(session->agent)));
    return entries.isEmpty() ? QStringLiteral("none open") : entries.join(QStringLiteral(", "));
}

QJsonObject TerminalCardTools::noSuchCard() const {
    return {
        {QStringLiteral("error"), QStringLiteral("No terminal matches that. Terminals: ") + terminalNames() + u'.'}};
}

QJsonObject TerminalCardTools::readTerminal(const QJsonObject& args, const EffectCancellationTokenPtr& token) const {
    if (token && token->isCancelled()) return ToolResults::cancelledBeforeLocalCommit();
    const QJsonValue bound = args.value(GateKeys::kTerminalID);
    const QUuid id = bound.isString() ? QUuid(bound.toString()) : QUuid();
    TerminalSession* session = id.isNull() ? nullptr : m_services.terminals->sessions().value(id);
    // Only the terminal the gate bound, unchanged since, is ever read.
    if (!session || !IntentAuthority::terminalSessionMatchesBinding(*session, args))
        return {{QStringLiteral("error"), kReadRefusal}};

    const int lines = requestedLines(args);
    const AgentChatSession* chat = m_services.canvas->chats().session(session->id);
    // A native chat is read from its transcript's end, a terminal from its screen.
    const qsizetype shown = qsizetype(lines) * kCharactersPerLineMaximum;
    const QString tail = outsideText(chat ? chat->transcript().tail(shown) : session->visibleOutput(lines), shown);
    if (token && token->isCancelled()) return ToolResults::cancelledBeforeLocalCommit();

    QJsonObject result{
        {QStringLiteral("terminal"), session->title()},
        {QStringLiteral("running"), m_services.canvas->isTerminalDestinationLive(*session)},
        {QStringLiteral("state"),
         chat ? QStringLiteral("native_chat_") + statusLabel(chat->transcript().status.kind).toLower()
              : rawValue(session->runtimeState())},
        {QStringLiteral("recent_output"), tail.isEmpty() ? QStringLiteral("(no output yet)") : tail},
        {QStringLiteral("status"), QStringLiteral("succeeded")},
        {QStringLiteral("verified"), true},
        {QStringLiteral("note"), ToolResults::terminalOutputNote},
    };

    TerminalTaskRegistry* registry = m_services.terminalTasks ? m_services.terminalTasks() : nullptr;
    const TerminalTask* latest = nullptr;
    if (registry)
        for (const TerminalTask& task : registry->tasks())
            if (task.terminalID == session->id && task.state != TerminalTaskState::superseded &&
                (!latest || task.deliveredAt > latest->deliveredAt))
                latest = &task;
    if (latest) {
        const QString workingOn = latest->origin == TerminalTaskOrigin::observed ? QStringLiteral("a run you started")
                                  : !latest->promptSummary.isEmpty()             ? latest->promptSummary
                                                                                 : QStringLiteral("the drafted prompt");
        result.insert(QStringLiteral("working_on"), outsideText(workingOn, kWorkingOnMaximum));
    }

    if (chat) {
        const QString& draft = chat->draft();
        result.insert(QStringLiteral("draft"), outsideText(draft, kDraftMaximum));
        result.insert(QStringLiteral("draft_truncated"), draft.size() > kDraftMaximum);
        result.insert(QStringLiteral("draft_identity"), chat->draftIdentity());
        result.insert(QStringLiteral("question_generation"), qint64(chat->startGeneration()));
        result.insert(QStringLiteral("pending_questions"), questionsOf(chat->transcript()));
    }

    const std::optional<TerminalTaskState> state = registry ? registry->latestTaskState(session->id) : std::nullopt;
    if (state) {
        result.insert(QStringLiteral("task_state"), rawValue(*state));
        result.insert(QStringLiteral("task_active"), TerminalTaskStates::isOpen(*state));
    } else {
        bool nothingToDo = false;
        if (chat) {
            const AgentChatStatus::Kind kind = chat->transcript().status.kind;
            nothingToDo = kind == AgentChatStatus::Kind::idle || kind == AgentChatStatus::Kind::failed;
        } else {
            nothingToDo = session->runtimeState() == TerminalRuntimeState::ready &&
                          session->deliveryComposerState() == TerminalComposerState::empty;
        }
        result.insert(QStringLiteral("task_state"),
                      nothingToDo ? QStringLiteral("none") : QStringLiteral("waiting_for_user"));
        result.insert(QStringLiteral("task_active"), false);
    }
    return OutsideData::marked(std::move(result), QStringLiteral("an agent's terminal"),
                               {QStringLiteral("recent_output"), QStringLiteral("working_on"), QStringLiteral("draft"),
                                QStringLiteral("pending_questions")});
}

QJsonObject TerminalCardTools::interruptTerminal(const QJsonObject& args,
                                                 const EffectCancellationTokenPtr& token) const {
    const auto card = liveCodingAgentSession(args);
    if (!card) return noSuchCard();
    TerminalSession& session = *card->first;
    const CanvasNode& node = card->second;

    AgentChatSession* chat = m_services.canvas->chats().session(session.id);
    if (node.presentation == TerminalPresentationMode::tui && chat) {
        const bool interruptible = chat->canInterrupt();
        const qsizetype queued = chat->queue().waiting.size() + (chat->queue().pendingDispatch ? 1 : 0);
        if (!token->performIfActive([chat] { chat->interrupt(); })) return ToolResults::cancelledBeforeLocalCommit();
        QJsonObject extra =
            outcome(QStringLiteral("succeeded"), CardCheck{interruptible}, CardEffect{interruptible},
                    interruptible ? QStringLiteral("Stop sent to the agent's current turn.")
                                  : QStringLiteral("The agent was not running a turn, so there was nothing to stop."));
        if (interruptible && queued > 0) extra.insert(QStringLiteral("paused_follow_ups"), qint64(queued));
        return terminalCardReceipt(session, node, extra);
    }

    if (!session.isRunning())
        return terminalCardReceipt(session, node,
                                   outcome(QStringLiteral("succeeded"), CardCheck::verified, CardEffect::none,
                                           QStringLiteral("That terminal's process has already exited.")));
    if (session.agent != AgentKind::shell &&
        session.activitySignal().kind() == TerminalActivitySignal::Kind::idlePrompt && !session.busySinceIdlePrompt())
        return terminalCardReceipt(
            session, node,
            outcome(QStringLiteral("succeeded"), CardCheck::verified, CardEffect::none,
                    QStringLiteral("The agent is already idle at its prompt, so there was nothing to stop.")));
    // Escape stops an agent's turn; a shell's running command takes Control-C.
    const QByteArray key = session.agent == AgentKind::shell ? QByteArray("\x03") : QByteArray("\x1b");
    std::optional<bool> written = token->performIfActiveReturning([&] { return session.sendInput(key).has_value(); });
    if (!written) return ToolResults::cancelledBeforeLocalCommit();
    if (!*written)
        return terminalCardReceipt(
            session, node,
            ToolResults::refused(QStringLiteral("The interrupt key could not be written to that terminal.")));
    return terminalCardReceipt(
        session, node,
        outcome(QStringLiteral("succeeded"), CardCheck::unverified, CardEffect::committed,
                QStringLiteral("Sent the interrupt key to the terminal. Read it to confirm the turn stopped.")));
}

QJsonObject TerminalCardTools::newTerminalConversation(const QJsonObject& args,
                                                       const EffectCancellationTokenPtr& token) const {
    const auto card = liveCodingAgentSession(args);
    if (!card) return noSuchCard();
    const TerminalSession& session = *card->first;
    const QUuid id = session.id;
    const AgentKind agent = session.agent;
    if (agent == AgentKind::shell)
        return ToolResults::refused(QStringLiteral("A plain shell terminal has no conversations to start."));
    const std::optional<bool> started =
        token->performIfActiveReturning([&] { return m_services.canvas->agents().startNewConversation(id); });
    if (!started) return ToolResults::cancelledBeforeLocalCommit();
    // The card is read again: the restart may have replaced its session.
    const std::optional<CanvasNode> node = m_services.canvas->node(id);
    TerminalSession* restarted = m_services.terminals->sessions().value(id);
    if (!*started || !node || !restarted)
        return ToolResults::refused(QStringLiteral("The card could not start a new conversation."));
    return terminalCardReceipt(
        *restarted, *node,
        outcome(QStringLiteral("succeeded"), CardCheck::verified, CardEffect::committed,
                QStringLiteral("A fresh %1 conversation is opening in that card with the same model, effort, and "
                               "permission preferences.")
                    .arg(displayName(agent))));
}

QJsonObject TerminalCardTools::setTerminalPresentation(const QJsonObject& args,
                                                       const EffectCancellationTokenPtr& token) const {
    const auto card = liveCodingAgentSession(args);
    if (!card) return noSuchCard();
    const TerminalSession& session = *card->first;
    const CanvasNode& node = card->second;
    const QJsonValue value = args.value(QStringLiteral("presentation"));
    const QString asked = value.isString() ? value.toString().toLower() : QString();
    if (asked != QLatin1String("terminal") && asked != QLatin1String("tui"))
        return ToolResults::refused(QStringLiteral("Choose the terminal or tui presentation."));
    const TerminalPresentationMode requested =
        asked == QLatin1String("tui") ? TerminalPresentationMode::tui : TerminalPresentationMode::terminal;
    if (!TerminalPresentationPolicy::availableModes(session.agent).contains(requested))
        return ToolResults::refused(QStringLiteral("A plain shell terminal has no native chat presentation."));
    const auto label = [](TerminalPresentationMode mode) {
        return mode == TerminalPresentationMode::tui ? QStringLiteral("TUI") : QStringLiteral("Terminal");
    };
    const QUuid id = session.id;
    CanvasPresentationSwitcher& switcher = m_services.canvas->presentations();
    const TerminalPresentationMode current = node.presentation;

    if (current == requested) {
        if (!switcher.pendingPresentation(id))
            return terminalCardReceipt(
                session, node,
                outcome(QStringLiteral("succeeded"), CardCheck::verified, CardEffect::none,
                        QStringLiteral("That card already shows the %1 presentation.").arg(label(requested))));
        if (!token->performIfActive([&] { switcher.setPresentation(id, requested); }))
            return ToolResults::cancelledBeforeLocalCommit();
        return terminalCardReceipt(
            session, node,
            outcome(QStringLiteral("succeeded"), CardCheck::verified, CardEffect::committed,
                    QStringLiteral("The queued switch was cancelled; the card stays in %1.").arg(label(requested))));
    }

    if (const std::optional<QString> blocked = switcher.presentationBlockReason(id, requested, false)) {
        QJsonObject refused = ToolResults::refused(*blocked);
        refused.insert(QStringLiteral("failure_code"), QStringLiteral("terminal_presentation_unavailable"));
        return terminalCardReceipt(session, node, refused);
    }
    // Asked before the switch, so it names what the switch waits for.
    const std::optional<QString> deferral = switcher.presentationDeferral(id, requested);
    if (!token->performIfActive([&] { switcher.setPresentation(id, requested); }))
        return ToolResults::cancelledBeforeLocalCommit();
    if (deferral && switcher.pendingPresentation(id) == requested)
        return terminalCardReceipt(
            session, node,
            outcome(QStringLiteral("pending"), CardCheck::unverified, CardEffect::committed,
                    QStringLiteral("The switch to %1 is queued and happens by itself when %2. Asking for %3 again "
                                   "cancels it.")
                        .arg(label(requested), *deferral, label(current))));
    const std::optional<CanvasNode> now = m_services.canvas->node(id);
    TerminalSession* shown = m_services.terminals->sessions().value(id);
    if (now && shown && now->presentation == requested)
        return terminalCardReceipt(
            *shown, *now,
            outcome(QStringLiteral("succeeded"), CardCheck::verified, CardEffect::committed,
                    requested == TerminalPresentationMode::tui
                        ? QStringLiteral("The card now shows the native chat for the same conversation.")
                        : QStringLiteral("The card now shows the agent's own terminal, resuming the same "
                                         "conversation.")));
    return terminalCardReceipt(
        session, node,
        outcome(QStringLiteral("uncertain"), CardCheck::unverified, CardEffect::committed,
                QStringLiteral("The presentation switch was requested but the card did not confirm it.")));
}

QJsonObject TerminalCardTools::answerTerminalQuestion(const QJsonObject& args,
                                                      const EffectCancellationTokenPtr& token) const {
    const QJsonObject notPending =
        ToolResults::refused(QStringLiteral("The exact question is no longer pending in this chat."));
    const QJsonValue bound = args.value(GateKeys::kTerminalID);
    const QUuid id = bound.isString() ? QUuid(bound.toString()) : QUuid();
    TerminalSession* session = id.isNull() ? nullptr : m_services.terminals->sessions().value(id);
    if (!session || !IntentAuthority::terminalSessionMatchesBinding(*session, args)) return notPending;
    AgentChatSession* chat = m_services.canvas->chats().session(session->id);
    if (!chat) return notPending;
    const QJsonValue questionValue = args.value(GateKeys::kQuestionID);
    const std::optional<qint64> boundGeneration = IntentAuthority::integerArgument(args, GateKeys::kQuestionGeneration);
    if (!questionValue.isString() || !boundGeneration || *boundGeneration < 0 ||
        std::uint64_t(*boundGeneration) != chat->startGeneration())
        return notPending;
    const QString questionID = questionValue.toString();
    const std::uint64_t generation = chat->startGeneration();
    const auto pendingQuestion = [chat, &questionID]() -> const AgentChatQuestionRequest* {
        for (const AgentChatQuestionRequest& question : chat->transcript().pendingQuestions)
            if (question.id == questionID) return &question;
        return nullptr;
    };
    const AgentChatQuestionRequest* question = pendingQuestion();
    if (!question) return notPending;

    const QJsonValue cancelValue = args.value(QStringLiteral("cancel_question"));
    const bool cancelled = cancelValue.isBool() && cancelValue.toBool();
    const QJsonValue answersValue = args.value(QStringLiteral("answers"));
    const QJsonArray answers = answersValue.isArray() ? answersValue.toArray() : QJsonArray();
    QHash<QString, QStringList> mapping;
    const QJsonObject misfit{{QStringLiteral("error"), QStringLiteral("Answer fields do not match this question.")},
                             {QStringLiteral("status"), QStringLiteral("failed")},
                             {QStringLiteral("effect_committed"), false}};
    for (const QJsonValue& entry : answers) {
        if (!entry.isObject()) return misfit;
        const QJsonObject answer = entry.toObject();
        const QJsonValue field = answer.value(QStringLiteral("field_id"));
        if (answer.isEmpty() || !field.isString() || mapping.contains(field.toString())) return misfit;
        const bool known = std::any_of(question->fields.cbegin(), question->fields.cend(),
                                       [&field](const AgentChatQuestionField& f) { return f.id == field.toString(); });
        const QJsonValue values = answer.value(QStringLiteral("values"));
        if (!known || !values.isArray()) return misfit;
        QStringList texts;
        for (const QJsonValue& value : values.toArray()) {
            if (!value.isString()) return misfit;
            texts.append(value.toString());
        }
        mapping.insert(field.toString(), texts);
    }

    // The answers themselves may be secret: they go to the agent and nowhere else.
    const std::optional<bool> delivered = token->performIfActiveReturning([&] {
        const AgentChatQuestionRequest* still = chat->startGeneration() == generation ? pendingQuestion() : nullptr;
        return still && chat->respond(*still, mapping, cancelled);
    });
    if (delivered && *delivered)
        return {{QStringLiteral("status"), QStringLiteral("succeeded")},
                {QStringLiteral("verified"), true},
                {QStringLiteral("effect_committed"), true},
                {QStringLiteral("question_id"), questionID},
                {QStringLiteral("answered_fields"), qint64(mapping.size())},
                {QStringLiteral("note"), cancelled ? QStringLiteral("The exact question was cancelled.")
                                                   : QStringLiteral("The exact structured answer was delivered to "
                                                                    "this native agent.")}};
    QJsonObject refused = ToolResults::refused(
        QStringLiteral("The question did not accept those answers or was cancelled before delivery."));
    if (token->isCancelled()) refused.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
    return refused;
}

}  // namespace qm
