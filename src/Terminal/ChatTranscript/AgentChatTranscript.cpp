#include "Terminal/ChatTranscript/AgentChatTranscript.h"

#include <type_traits>

namespace qm {

namespace {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

bool isStopped(const std::optional<QString>& stopReason) {
    return stopReason == QStringLiteral("cancelled") || stopReason == QStringLiteral("interrupted");
}

qsizetype blockIndex(const AgentChatMessage& message, const QString& blockID) {
    for (qsizetype i = 0; i < message.blocks.size(); ++i)
        if (message.blocks[i].id() == blockID) return i;
    return -1;
}

bool belongsTo(const QString& messageID, const QString& id) {
    return messageID == id || messageID.startsWith(id + u'~');
}

AgentChatMessage systemMessage(const QString& prefix, qsizetype count, const QString& text, AgentChatTimestamp now) {
    const QString blockID = prefix + QString::number(count);
    return AgentChatMessage{.id = blockID + u'-' + agentChatMilliseconds(now),
                            .role = AgentChatRole::system,
                            .blocks = {AgentChatBlock::text(blockID, text)},
                            .attachments = {},
                            .createdAt = now,
                            .isStreaming = false};
}

}  // namespace

QList<AgentPermissionRequest> AgentChatTranscript::pendingPermissions() const {
    QList<AgentPermissionRequest> pending;
    for (const AgentChatMessage& message : messages)
        for (const AgentChatBlock& block : message.blocks)
            if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value);
                request && !request->resolution)
                pending.append(*request);
    return pending;
}

void AgentChatTranscript::bookkeep(const AgentChatEvent& event, AgentChatTimestamp now) {
    using E = AgentChatEvent;
    const auto progress = [&](std::optional<AgentChatActivity> next) {
        if (next) activity = std::move(next);
        lastProgressAt = now;
    };
    std::visit(
        Overloaded{
            [&](const E::UserMessage&) {
                const bool turnOpen = (status.kind == AgentChatStatus::Kind::working ||
                                       status.kind == AgentChatStatus::Kind::needsApproval) &&
                                      turnStartedAt.has_value();
                if (!turnOpen) {
                    activity = AgentChatActivity::of(AgentChatActivity::Kind::waiting);
                    turnStartedAt = now;
                }
                lastProgressAt = now;
            },
            [&](const E::TurnStarted&) {
                activity = AgentChatActivity::of(AgentChatActivity::Kind::waiting);
                if (!turnStartedAt) turnStartedAt = now;
                lastProgressAt = now;
            },
            [&](const E::AssistantTextDelta&) { progress(AgentChatActivity::of(AgentChatActivity::Kind::responding)); },
            [&](const E::AssistantText&) { progress(AgentChatActivity::of(AgentChatActivity::Kind::responding)); },
            [&](const E::ThinkingDelta&) { progress(AgentChatActivity::of(AgentChatActivity::Kind::thinking)); },
            [&](const E::ThinkingText&) { progress(AgentChatActivity::of(AgentChatActivity::Kind::thinking)); },
            [&](const E::ThinkingCompleted&) {
                if (activity && activity->kind == AgentChatActivity::Kind::thinking)
                    activity = AgentChatActivity::of(AgentChatActivity::Kind::waiting);
                lastProgressAt = now;
            },
            [&](const E::Activity& e) { progress(e.activity); },
            [&](const E::ToolCallStarted&) { progress(AgentChatActivity::of(AgentChatActivity::Kind::tool)); },
            [&](const E::ToolCallUpdated&) { progress(std::nullopt); },
            [&](const E::TurnCompleted&) {
                activity.reset();
                turnStartedAt.reset();
                lastProgressAt.reset();
            },
            [&](const E::Failure&) {
                activity.reset();
                turnStartedAt.reset();
                lastProgressAt.reset();
            },
            [&](const E::Exited&) {
                activity.reset();
                turnStartedAt.reset();
                lastProgressAt.reset();
            },
            [](const auto&) {},
        },
        event.value);
}

void AgentChatTranscript::apply(const AgentChatEvent& event, AgentChatTimestamp now) {
    using E = AgentChatEvent;
    using Kind = AgentChatStatus::Kind;
    bookkeep(event, now);
    std::visit(Overloaded{
                   [&](const E::QuestionRequested& e) {
                       const bool pending = std::ranges::any_of(
                           pendingQuestions, [&](const AgentChatQuestionRequest& q) { return q.id == e.request.id; });
                       if (!pending) pendingQuestions.append(e.request);
                       status = AgentChatStatus::needsApproval();
                   },
                   [&](const E::QuestionResolved& e) {
                       pendingQuestions.removeIf([&](const AgentChatQuestionRequest& q) { return q.id == e.id; });
                       returnToWorkingWhenAnswered();
                   },
                   [&](const E::SessionStarted& e) {
                       if (e.conversationID) conversationID = e.conversationID;
                       if (e.model) model = e.model;
                       if (status.kind == Kind::starting) status = AgentChatStatus::idle();
                   },
                   [&](const E::UserMessage& e) {
                       finishStreamingAssistant();
                       AgentChatMessage message{.id = e.id,
                                                .role = AgentChatRole::user,
                                                .blocks = {},
                                                .attachments = e.attachments,
                                                .createdAt = now,
                                                .isStreaming = false};
                       if (!e.text.isEmpty())
                           message.blocks.append(AgentChatBlock::text(e.id + QStringLiteral(".text"), e.text));
                       messages.append(std::move(message));
                   },
                   [&](const E::AssistantTextDelta& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, e.blockID, now);
                       closeThinking(messages[k], now);
                       appendText(messages[k], e.blockID, e.text, false, now);
                       messages[k].isStreaming = true;
                       if (status.kind == Kind::starting || status.kind == Kind::idle)
                           status = AgentChatStatus::working();
                   },
                   [&](const E::AssistantText& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, e.blockID, now);
                       AgentChatMessage& message = messages[k];
                       closeThinking(message, now);
                       const qsizetype b = blockIndex(message, e.blockID);
                       if (b >= 0)
                           message.blocks[b] = AgentChatBlock::text(e.blockID, e.text);
                       else if (!e.text.isEmpty())
                           message.blocks.append(AgentChatBlock::text(e.blockID, e.text));
                   },
                   [&](const E::ThinkingDelta& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, e.blockID, now);
                       appendText(messages[k], e.blockID, e.text, true, now);
                       messages[k].isStreaming = true;
                       if (status.kind == Kind::starting || status.kind == Kind::idle)
                           status = AgentChatStatus::working();
                   },
                   [&](const E::ThinkingText& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, e.blockID, now);
                       AgentChatMessage& message = messages[k];
                       const qsizetype b = blockIndex(message, e.blockID);
                       if (b >= 0) {
                           if (auto* thinking = std::get_if<AgentChatBlock::Thinking>(&message.blocks[b].value)) {
                               thinking->text = e.text;
                               return;
                           }
                       }
                       message.blocks.append(AgentChatBlock::thinking(e.blockID, e.text, now));
                   },
                   [&](const E::ThinkingCompleted& e) {
                       for (qsizetype m = messages.size() - 1; m >= 0; --m) {
                           AgentChatMessage& message = messages[m];
                           if (!belongsTo(message.id, e.messageID)) continue;
                           const qsizetype b = blockIndex(message, e.blockID);
                           if (b < 0) continue;
                           if (auto* thinking = std::get_if<AgentChatBlock::Thinking>(&message.blocks[b].value);
                               thinking && !thinking->finishedAt)
                               thinking->finishedAt = now;
                           return;
                       }
                   },
                   [&](const E::Activity&) {},
                   [&](const E::ToolCallStarted& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                       closeThinking(messages[k], now);
                       AgentToolCall call = e.call;
                       if (!isOpen(call.status) && !call.finishedAt) call.finishedAt = now;
                       if (const auto found = locateToolCall(call.id)) {
                           AgentChatBlock& block = messages[found->first].blocks[found->second];
                           call.startedAt = std::get<AgentToolCall>(block.value).startedAt;
                           block = AgentChatBlock::toolCall(std::move(call));
                       } else {
                           messages[k].blocks.append(AgentChatBlock::toolCall(std::move(call)));
                           messages[k].isStreaming = true;
                       }
                       if (status.kind != Kind::needsApproval) status = AgentChatStatus::working();
                       settleToolActivity();
                   },
                   [&](const E::ToolCallUpdated& e) {
                       const auto found = locateToolCall(e.id);
                       if (!found) return;
                       auto& call = std::get<AgentToolCall>(messages[found->first].blocks[found->second].value);
                       if (e.status) {
                           call.status = *e.status;
                           if (!isOpen(*e.status))
                               call.finishedAt = e.finishedAt ? e.finishedAt : call.finishedAt ? call.finishedAt : now;
                       }
                       if (e.output)
                           call.output = e.appendOutput ? call.output.value_or(QString()) + *e.output : *e.output;
                       if (e.diff) call.diff = e.diff;
                       if (e.title && !e.title->isEmpty()) call.title = *e.title;
                       settleToolActivity();
                   },
                   [&](const E::PermissionRequested& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                       AgentChatMessage& message = messages[k];
                       closeThinking(message, now);
                       const qsizetype b = blockIndex(message, e.request.id);
                       if (b >= 0)
                           message.blocks[b] = AgentChatBlock::permission(e.request);
                       else
                           message.blocks.append(AgentChatBlock::permission(e.request));
                       status = AgentChatStatus::needsApproval();
                   },
                   [&](const E::PermissionResolved& e) {
                       for (AgentChatMessage& message : messages)
                           for (AgentChatBlock& block : message.blocks)
                               if (auto* request = std::get_if<AgentPermissionRequest>(&block.value);
                                   request && request->id == e.requestID) {
                                   request->resolution = e.resolution;
                                   request->resolvedAt = now;
                               }
                       returnToWorkingWhenAnswered();
                   },
                   [&](const E::PlanUpdated& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                       AgentChatMessage& message = messages[k];
                       const QString planID = message.id + QStringLiteral(".plan");
                       const qsizetype b = blockIndex(message, planID);
                       if (b >= 0)
                           message.blocks[b] = AgentChatBlock::plan(planID, e.entries);
                       else
                           message.blocks.append(AgentChatBlock::plan(planID, e.entries));
                   },
                   [&](const E::SubagentsUpdated& e) {
                       if (e.agents.isEmpty()) return;
                       if (const auto found = locateSubagentRoster()) {
                           auto& roster =
                               std::get<AgentChatBlock::Subagents>(messages[found->first].blocks[found->second].value);
                           roster.agents = mergeSubagents(roster.agents, e.agents);
                       } else {
                           const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                           messages[k].blocks.append(AgentChatBlock::subagents(
                               messages[k].id + QStringLiteral(".subagents"), mergeSubagents({}, e.agents)));
                           messages[k].isStreaming = true;
                       }
                       const bool anyActive = std::ranges::any_of(
                           e.agents, [](const AgentSubagent& agent) { return isActive(agent.status); });
                       if (anyActive && status.kind != Kind::needsApproval) status = AgentChatStatus::working();
                   },
                   [&](const E::Usage& e) {
                       const AgentChatUsage& u = e.usage;
                       if (u.contextUsed) usage.contextUsed = u.contextUsed;
                       if (u.contextSize) usage.contextSize = u.contextSize;
                       if (u.inputTokens) usage.inputTokens = u.inputTokens;
                       if (u.outputTokens) usage.outputTokens = u.outputTokens;
                       if (u.costUSD) usage.costUSD = u.costUSD;
                       if (u.rateLimitUtilization) usage.rateLimitUtilization = u.rateLimitUtilization;
                       if (u.rateLimitWindow) usage.rateLimitWindow = u.rateLimitWindow;
                       if (u.rateLimitResetsAt) usage.rateLimitResetsAt = u.rateLimitResetsAt;
                   },
                   [&](const E::TurnCompleted& e) {
                       const bool stopped = isStopped(e.stopReason);
                       if (stopped) pendingQuestions.clear();
                       continuedMessageIDs.clear();
                       lastStopReason = e.stopReason;
                       closeAllThinking(now);
                       finishStreamingAssistant();
                       for (AgentChatMessage& message : messages)
                           for (AgentChatBlock& block : message.blocks) {
                               if (auto* request = std::get_if<AgentPermissionRequest>(&block.value)) {
                                   if (stopped && !request->resolvedAt) {
                                       request->resolution = QStringLiteral("Stopped");
                                       request->resolvedAt = now;
                                   }
                               } else if (auto* call = std::get_if<AgentToolCall>(&block.value);
                                          call && isOpen(call->status)) {
                                   call->status =
                                       stopped ? AgentToolCallStatus::cancelled : AgentToolCallStatus::unverified;
                                   call->finishedAt = now;
                               }
                           }
                       if (status.kind != Kind::failed && status.kind != Kind::exited)
                           status = pendingPermissions().isEmpty() && pendingQuestions.isEmpty()
                                        ? AgentChatStatus::idle()
                                        : AgentChatStatus::needsApproval();
                   },
                   [&](const E::ModelChanged& e) { model = e.model; },
                   [&](const E::PermissionModeChanged& e) { permissionMode = e.mode; },
                   [&](const E::Notice& e) {
                       messages.append(systemMessage(QStringLiteral("notice-"), messages.size(), e.text, now));
                   },
                   [&](const E::Failure& e) {
                       lastError = e.message;
                       closeAllThinking(now);
                       finishStreamingAssistant();
                       messages.append(systemMessage(QStringLiteral("error-"), messages.size(),
                                                     QStringLiteral("\u26A0\uFE0E ") + e.message, now));
                       if (status.kind != Kind::exited) status = AgentChatStatus::failed(e.message);
                   },
                   [&](const E::Exited& e) {
                       settleUnverifiedTools(now);
                       pendingQuestions.clear();
                       closeAllThinking(now);
                       finishStreamingAssistant();
                       if (e.code && *e.code != 0 && !lastError)
                           lastError = QStringLiteral("The agent exited with code %1.").arg(*e.code);
                       status = AgentChatStatus::exited();
                   },
                   [&](const E::TurnStarted&) {
                       lastError.reset();
                       if (status.kind != Kind::needsApproval) status = AgentChatStatus::working();
                   },
               },
               event.value);
}

void AgentChatTranscript::returnToWorkingWhenAnswered() {
    if (pendingQuestions.isEmpty() && status.kind == AgentChatStatus::Kind::needsApproval &&
        pendingPermissions().isEmpty())
        status = AgentChatStatus::working();
}

void AgentChatTranscript::finishStreamingAssistant() {
    for (AgentChatMessage& message : messages) message.isStreaming = false;
}

void AgentChatTranscript::closeAllThinking(AgentChatTimestamp now) {
    for (AgentChatMessage& message : messages) closeThinking(message, now);
}

qsizetype AgentChatTranscript::assistantMessageIndex(const std::optional<QString>& id,
                                                     const std::optional<QString>& blockID, AgentChatTimestamp now) {
    const auto appendAssistant = [&](QString messageID) {
        messages.append(AgentChatMessage{.id = std::move(messageID),
                                         .role = AgentChatRole::assistant,
                                         .blocks = {},
                                         .attachments = {},
                                         .createdAt = now,
                                         .isStreaming = true});
        return messages.size() - 1;
    };
    if (!id) {
        if (!messages.isEmpty() && messages.last().role == AgentChatRole::assistant && messages.last().isStreaming)
            return messages.size() - 1;
        return appendAssistant(QStringLiteral("assistant-%1-%2").arg(messages.size()).arg(agentChatMilliseconds(now)));
    }
    if (blockID) {
        for (qsizetype m = messages.size() - 1; m >= 0; --m) {
            const AgentChatMessage& message = messages[m];
            if (message.role == AgentChatRole::assistant && belongsTo(message.id, *id) &&
                blockIndex(message, *blockID) >= 0)
                return m;
        }
    }
    const QString target = continuedMessageIDs.value(*id, *id);
    for (qsizetype m = messages.size() - 1; m >= 0; --m) {
        if (messages[m].id != target || messages[m].role != AgentChatRole::assistant) continue;
        qsizetype newestUser = -1;
        for (qsizetype u = messages.size() - 1; u >= 0; --u)
            if (messages[u].role == AgentChatRole::user) {
                newestUser = u;
                break;
            }
        if (newestUser <= m) return m;
        const QString continuation = *id + u'~' + QString::number(messages.size());
        continuedMessageIDs.insert(*id, continuation);
        return appendAssistant(continuation);
    }
    return appendAssistant(*id);
}

void AgentChatTranscript::closeThinking(AgentChatMessage& message, AgentChatTimestamp now) {
    for (AgentChatBlock& block : message.blocks)
        if (auto* thinking = std::get_if<AgentChatBlock::Thinking>(&block.value); thinking && !thinking->finishedAt)
            thinking->finishedAt = now;
}

void AgentChatTranscript::appendText(AgentChatMessage& message, const QString& blockID, const QString& text,
                                     bool thinking, AgentChatTimestamp now) {
    const qsizetype b = blockIndex(message, blockID);
    if (b < 0) {
        message.blocks.append(thinking ? AgentChatBlock::thinking(blockID, text, now)
                                       : AgentChatBlock::text(blockID, text));
        return;
    }
    AgentChatBlock& block = message.blocks[b];
    if (auto* plain = std::get_if<AgentChatBlock::Text>(&block.value)) {
        plain->text += text;
    } else if (auto* reasoning = std::get_if<AgentChatBlock::Thinking>(&block.value)) {
        reasoning->text += text;
        reasoning->finishedAt.reset();
    }
}

std::optional<std::pair<qsizetype, qsizetype>> AgentChatTranscript::locateToolCall(const QString& id) const {
    for (qsizetype m = messages.size() - 1; m >= 0; --m)
        for (qsizetype b = messages[m].blocks.size() - 1; b >= 0; --b)
            if (const auto* call = std::get_if<AgentToolCall>(&messages[m].blocks[b].value); call && call->id == id)
                return std::pair{m, b};
    return std::nullopt;
}

void AgentChatTranscript::settleToolActivity() {
    if (!activity || activity->kind != AgentChatActivity::Kind::tool) return;
    qsizetype firstOfTurn = 0;
    for (qsizetype m = messages.size() - 1; m >= 0; --m)
        if (messages[m].role == AgentChatRole::user) {
            firstOfTurn = m + 1;
            break;
        }
    for (qsizetype m = firstOfTurn; m < messages.size(); ++m)
        for (const AgentChatBlock& block : messages[m].blocks)
            if (const auto* call = std::get_if<AgentToolCall>(&block.value); call && isOpen(call->status)) return;
    activity = AgentChatActivity::of(AgentChatActivity::Kind::waiting);
}

std::optional<std::pair<qsizetype, qsizetype>> AgentChatTranscript::locateSubagentRoster() const {
    for (qsizetype m = messages.size() - 1; m >= 0; --m)
        for (qsizetype b = messages[m].blocks.size() - 1; b >= 0; --b)
            if (std::holds_alternative<AgentChatBlock::Subagents>(messages[m].blocks[b].value)) return std::pair{m, b};
    return std::nullopt;
}

QList<AgentSubagent> AgentChatTranscript::mergeSubagents(QList<AgentSubagent> existing,
                                                         const QList<AgentSubagent>& updates) {
    const auto take = [](std::optional<QString>& field, const std::optional<QString>& update) {
        if (update && !update->isEmpty()) field = update;
    };
    for (const AgentSubagent& update : updates) {
        const auto known =
            std::ranges::find_if(existing, [&](const AgentSubagent& agent) { return agent.id == update.id; });
        if (known == existing.end()) {
            existing.append(update);
            continue;
        }
        take(known->path, update.path);
        take(known->task, update.task);
        take(known->model, update.model);
        take(known->message, update.message);
        if (update.status != AgentSubagentStatus::unknown) known->status = update.status;
    }
    return existing;
}

void AgentChatTranscript::settleUnverifiedTools(AgentChatTimestamp now) {
    for (AgentChatMessage& message : messages)
        for (AgentChatBlock& block : message.blocks)
            if (auto* call = std::get_if<AgentToolCall>(&block.value); call && isOpen(call->status)) {
                call->status = AgentToolCallStatus::unverified;
                call->finishedAt = now;
            }
}

}  // namespace qm
