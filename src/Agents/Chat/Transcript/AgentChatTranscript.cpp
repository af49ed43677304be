#include "Agents/Chat/Transcript/AgentChatTranscript.h"

#include <set>
#include <type_traits>
#include <variant>

#include "Agents/Catalog/ConversationRules.h"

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
    for (const auto& [m, b] : messages.unsettledPermissions())
        if (const auto& request = std::get<AgentPermissionRequest>(messages[m].blocks[b].value); !request.resolution)
            pending.append(request);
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
                       // The agent names its conversation: an id no resume could use is not
                       // kept, so neither the card nor its saved form carries it.
                       if (e.conversationID && TerminalPresentationPolicy::isResumableConversationID(*e.conversationID))
                           conversationID = e.conversationID;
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
                       closeThinking(k, now);
                       appendText(k, e.blockID, e.text, false, now);
                       messages.setStreaming(k);
                       if (status.kind == Kind::starting || status.kind == Kind::idle)
                           status = AgentChatStatus::working();
                   },
                   [&](const E::AssistantText& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, e.blockID, now);
                       closeThinking(k, now);
                       const qsizetype b = blockIndex(messages[k], e.blockID);
                       if (b >= 0)
                           messages.replaceBlock({k, b}, AgentChatBlock::text(e.blockID, e.text));
                       else if (!e.text.isEmpty())
                           messages.appendBlock(k, AgentChatBlock::text(e.blockID, e.text));
                   },
                   [&](const E::ThinkingDelta& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, e.blockID, now);
                       appendText(k, e.blockID, e.text, true, now);
                       messages.setStreaming(k);
                       if (status.kind == Kind::starting || status.kind == Kind::idle)
                           status = AgentChatStatus::working();
                   },
                   [&](const E::ThinkingText& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, e.blockID, now);
                       const qsizetype b = blockIndex(messages[k], e.blockID);
                       if (b >= 0 && std::holds_alternative<AgentChatBlock::Thinking>(messages[k].blocks[b].value)) {
                           messages.editBlock({k, b}, [&](AgentChatBlock& block) {
                               std::get<AgentChatBlock::Thinking>(block.value).text = e.text;
                           });
                           return;
                       }
                       messages.appendBlock(k, AgentChatBlock::thinking(e.blockID, e.text, now));
                   },
                   [&](const E::ThinkingCompleted& e) {
                       const auto m = messages.newest(e.messageID, [&](const AgentChatMessage& message) {
                           return blockIndex(message, e.blockID) >= 0;
                       });
                       if (!m) return;
                       messages.editBlock({*m, blockIndex(messages[*m], e.blockID)}, [&](AgentChatBlock& block) {
                           if (auto* thinking = std::get_if<AgentChatBlock::Thinking>(&block.value);
                               thinking && !thinking->finishedAt)
                               thinking->finishedAt = now;
                       });
                   },
                   [&](const E::Activity&) {},
                   [&](const E::ToolCallStarted& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                       closeThinking(k, now);
                       AgentToolCall call = e.call;
                       if (!isOpen(call.status) && !call.finishedAt) call.finishedAt = now;
                       if (const auto found = messages.newestToolCall(call.id)) {
                           messages.editBlock(*found, [&](AgentChatBlock& block) {
                               call.startedAt = std::get<AgentToolCall>(block.value).startedAt;
                               block = AgentChatBlock::toolCall(std::move(call));
                           });
                       } else {
                           messages.appendBlock(k, AgentChatBlock::toolCall(std::move(call)));
                           messages.setStreaming(k);
                       }
                       if (status.kind != Kind::needsApproval) status = AgentChatStatus::working();
                       settleToolActivity();
                   },
                   [&](const E::ToolCallUpdated& e) {
                       const auto found = messages.newestToolCall(e.id);
                       if (!found) return;
                       messages.editBlock(*found, [&](AgentChatBlock& block) {
                           auto& call = std::get<AgentToolCall>(block.value);
                           if (e.status) {
                               call.status = *e.status;
                               if (!isOpen(*e.status) && e.finishedAt)
                                   call.finishedAt = e.finishedAt;
                               else if (!isOpen(*e.status) && !call.finishedAt)
                                   call.finishedAt = now;
                           }
                           if (e.output && e.appendOutput)
                               call.output = call.output.value_or(QString()) + *e.output;
                           else if (e.output)
                               call.output = *e.output;
                           if (e.diff) call.diff = e.diff;
                           if (e.title && !e.title->isEmpty()) call.title = *e.title;
                       });
                       settleToolActivity();
                   },
                   [&](const E::PermissionRequested& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                       closeThinking(k, now);
                       const qsizetype b = blockIndex(messages[k], e.request.id);
                       if (b >= 0)
                           messages.replaceBlock({k, b}, AgentChatBlock::permission(e.request));
                       else
                           messages.appendBlock(k, AgentChatBlock::permission(e.request));
                       status = AgentChatStatus::needsApproval();
                   },
                   [&](const E::PermissionResolved& e) {
                       for (const auto position : messages.permissions(e.requestID))
                           messages.editBlock(position, [&](AgentChatBlock& block) {
                               auto& request = std::get<AgentPermissionRequest>(block.value);
                               request.resolution = e.resolution;
                               request.resolvedAt = now;
                           });
                       returnToWorkingWhenAnswered();
                   },
                   [&](const E::PlanUpdated& e) {
                       const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                       const QString planID = messages[k].id + QStringLiteral(".plan");
                       const qsizetype b = blockIndex(messages[k], planID);
                       if (b >= 0)
                           messages.replaceBlock({k, b}, AgentChatBlock::plan(planID, e.entries));
                       else
                           messages.appendBlock(k, AgentChatBlock::plan(planID, e.entries));
                   },
                   [&](const E::SubagentsUpdated& e) {
                       if (e.agents.isEmpty()) return;
                       if (!messages.rosters().empty()) {
                           messages.editBlock(*messages.rosters().rbegin(), [&](AgentChatBlock& block) {
                               auto& roster = std::get<AgentChatBlock::Subagents>(block.value);
                               roster.agents = mergeSubagents(roster.agents, e.agents);
                           });
                       } else {
                           const qsizetype k = assistantMessageIndex(e.messageID, std::nullopt, now);
                           const QString rosterID = messages[k].id + QStringLiteral(".subagents");
                           messages.appendBlock(k, AgentChatBlock::subagents(rosterID, mergeSubagents({}, e.agents)));
                           messages.setStreaming(k);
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
                       if (stopped)
                           for (const auto position : std::set(messages.unsettledPermissions()))
                               messages.editBlock(position, [&](AgentChatBlock& block) {
                                   auto& request = std::get<AgentPermissionRequest>(block.value);
                                   if (request.resolvedAt) return;
                                   request.resolution = QStringLiteral("Stopped");
                                   request.resolvedAt = now;
                               });
                       const AgentToolCallStatus settled =
                           stopped ? AgentToolCallStatus::cancelled : AgentToolCallStatus::unverified;
                       for (const auto position : std::set(messages.openToolCalls()))
                           messages.editBlock(position, [&](AgentChatBlock& block) {
                               auto& call = std::get<AgentToolCall>(block.value);
                               call.status = settled;
                               call.finishedAt = now;
                           });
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

void AgentChatTranscript::finishStreamingAssistant() { messages.finishStreaming(); }

void AgentChatTranscript::closeAllThinking(AgentChatTimestamp now) {
    for (const auto position : std::set(messages.openThinking()))
        messages.editBlock(position, [now](AgentChatBlock& block) {
            std::get<AgentChatBlock::Thinking>(block.value).finishedAt = now;
        });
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
        if (const auto m = messages.newest(*id, [&](const AgentChatMessage& message) {
                return message.role == AgentChatRole::assistant && blockIndex(message, *blockID) >= 0;
            }))
            return *m;
    }
    const QString target = continuedMessageIDs.value(*id, *id);
    if (const auto m = messages.newest(target, [&](const AgentChatMessage& message) {
            return message.id == target && message.role == AgentChatRole::assistant;
        })) {
        if (messages.newestUser() <= *m) return *m;
        const QString continuation = *id + u'~' + QString::number(messages.size());
        continuedMessageIDs.insert(*id, continuation);
        return appendAssistant(continuation);
    }
    return appendAssistant(*id);
}

void AgentChatTranscript::closeThinking(qsizetype message, AgentChatTimestamp now) {
    const std::set<AgentChatMessageList::Position>& open = messages.openThinking();
    const std::set inMessage(open.lower_bound({message, 0}), open.lower_bound({message + 1, 0}));
    for (const auto position : inMessage)
        messages.editBlock(position, [now](AgentChatBlock& block) {
            std::get<AgentChatBlock::Thinking>(block.value).finishedAt = now;
        });
}

void AgentChatTranscript::appendText(qsizetype message, const QString& blockID, const QString& text, bool thinking,
                                     AgentChatTimestamp now) {
    const qsizetype b = blockIndex(messages[message], blockID);
    if (b < 0) {
        messages.appendBlock(
            message, thinking ? AgentChatBlock::thinking(blockID, text, now) : AgentChatBlock::text(blockID, text));
        return;
    }
    messages.editBlock({message, b}, [&](AgentChatBlock& block) {
        if (auto* plain = std::get_if<AgentChatBlock::Text>(&block.value)) {
            plain->text += text;
        } else if (auto* reasoning = std::get_if<AgentChatBlock::Thinking>(&block.value)) {
            reasoning->text += text;
            reasoning->finishedAt.reset();
        }
    });
}

void AgentChatTranscript::settleToolActivity() {
    if (!activity || activity->kind != AgentChatActivity::Kind::tool) return;
    const qsizetype firstOfTurn = messages.newestUser() + 1;
    if (messages.openToolCalls().lower_bound({firstOfTurn, 0}) != messages.openToolCalls().end()) return;
    activity = AgentChatActivity::of(AgentChatActivity::Kind::waiting);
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
    for (const auto position : std::set(messages.openToolCalls()))
        messages.editBlock(position, [now](AgentChatBlock& block) {
            auto& call = std::get<AgentToolCall>(block.value);
            call.status = AgentToolCallStatus::unverified;
            call.finishedAt = now;
        });
}

bool AgentChatTranscript::restoreAnswers(const QList<AgentPermissionRequest>& answers) {
    bool restored = false;
    for (const AgentPermissionRequest& answer : answers) {
        if (!answer.resolution || !answer.toolCallID) continue;
        const auto call = messages.newestToolCall(*answer.toolCallID);
        if (!call || !messages.permissions(answer.id).isEmpty()) continue;
        messages.appendBlock(call->message, AgentChatBlock::permission(answer));
        restored = true;
    }
    return restored;
}

}  // namespace qm
