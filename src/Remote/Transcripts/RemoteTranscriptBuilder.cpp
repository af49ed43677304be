#include "Remote/Transcripts/RemoteTranscriptBuilder.h"

#include <algorithm>

#include <QHash>
#include <QSet>
#include <QTextBoundaryFinder>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

using namespace Qt::StringLiterals;

namespace qm {

namespace {

constexpr qsizetype kChatMessagesShown = 60;
constexpr qsizetype kUserTextLength = 6'000;
constexpr qsizetype kAssistantTextLength = 30'000;
constexpr qsizetype kQueuedTextLength = 2'000;
constexpr qsizetype kItemBudget = 300'000;
constexpr qsizetype kItemOverhead = 120;
constexpr qsizetype kStatusLength = 140;
constexpr int kChatScreenColumns = 46;

QString transcriptToolMark(AgentToolCallStatus status) {
    switch (status) {
    case AgentToolCallStatus::pending:
    case AgentToolCallStatus::running: return u"…"_s;
    case AgentToolCallStatus::succeeded: return u"✓"_s;
    case AgentToolCallStatus::failed: return u"✗"_s;
    case AgentToolCallStatus::denied: return u"denied"_s;
    case AgentToolCallStatus::cancelled: return u"cancelled"_s;
    case AgentToolCallStatus::unverified: return {};
    }
    return {};
}

QString joinedNonEmpty(const QStringList& parts, QStringView separator) {
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty()) kept.append(part);
    }
    return kept.join(separator);
}

std::optional<QStringList> attachmentNames(const QList<AgentChatAttachment>& attachments) {
    if (attachments.isEmpty()) return std::nullopt;
    QStringList names;
    names.reserve(attachments.size());
    for (const AgentChatAttachment& attachment : attachments) names.append(attachment.name);
    return names;
}

RemoteTranscriptItem transcriptRow(QString id, RemoteTranscriptRole role, QString text) {
    RemoteTranscriptItem item;
    item.id = std::move(id);
    item.role = role;
    item.text = std::move(text);
    return item;
}

// The rows of one agent message's blocks; thinking and sub-agents are not sent.
void appendAssistantRows(const AgentChatMessage& message, QList<RemoteTranscriptItem>& rows) {
    const QString prefix = message.id + u'/';
    for (const AgentChatBlock& block : message.blocks) {
        if (const auto* text = std::get_if<AgentChatBlock::Text>(&block.value)) {
            const QString body = RemoteScreenRenderer::capped(text->text.trimmed(), kAssistantTextLength);
            if (body.isEmpty()) continue;
            RemoteTranscriptItem item = transcriptRow(prefix + text->id, RemoteTranscriptRole::assistant, body);
            if (message.isStreaming) item.isStreaming = true;
            rows.append(std::move(item));
        } else if (const auto* call = std::get_if<AgentToolCall>(&block.value)) {
            rows.append(transcriptRow(prefix + call->id, RemoteTranscriptRole::tool,
                                      joinedNonEmpty({call->title, transcriptToolMark(call->status)}, u" ")));
        } else if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value)) {
            const QString& title = request->title;
            const qsizetype first = title.size() > 1 && title.front().isHighSurrogate() ? 2 : 1;
            QString asked = u"Asked to "_s + title.left(first).toLower() + title.mid(first);
            if (request->resolution) asked += u" — "_s + *request->resolution;
            rows.append(transcriptRow(prefix + request->id, RemoteTranscriptRole::system, asked));
        } else if (const auto* plan = std::get_if<AgentChatBlock::Plan>(&block.value)) {
            const auto done = std::ranges::count(plan->entries, AgentPlanEntryStatus::done, &AgentPlanEntry::status);
            rows.append(transcriptRow(prefix + plan->id, RemoteTranscriptRole::tool,
                                      u"Plan: %1 of %2 steps done"_s.arg(done).arg(plan->entries.size())));
        }
    }
}

// The newest rows whose texts fit the budget, and always the last one.
QList<RemoteTranscriptItem> withinBudget(QList<RemoteTranscriptItem> rows) {
    qsizetype total = 0;
    qsizetype first = rows.size();
    while (first > 0) {
        const qsizetype charge = rows[first - 1].text.toUtf8().size() + kItemOverhead;
        if (total + charge > kItemBudget && first < rows.size()) break;
        total += charge;
        --first;
    }
    return rows.sliced(first);
}

RemoteQueuedMessage queuedMessage(const AgentChatQueuedFollowUp& followUp) {
    RemoteQueuedMessage message;
    message.id = followUp.id;
    message.text = RemoteScreenRenderer::capped(followUp.text, kQueuedTextLength);
    message.attachments = attachmentNames(followUp.attachments);
    if (followUp.paused) message.paused = true;
    return message;
}

// `old` ends where a user-perceived character of `next` ends, so only whole characters follow it.
bool endsOnCharacterBoundary(const QString& old, const QString& next) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, next);
    finder.setPosition(old.size());
    return finder.isAtBoundary();
}

std::optional<RemoteTranscriptItem> changedRow(const RemoteTranscriptItem& next, const RemoteTranscriptItem* old,
                                               RemoteAppending appending) {
    if (!old) return next;
    if (*old == next) return std::nullopt;
    const bool grows = appending == RemoteAppending::appendText && old->text.size() < next.text.size() &&
                       next.text.startsWith(old->text) && endsOnCharacterBoundary(old->text, next.text);
    if (!grows) return next;
    RemoteTranscriptItem row = next;
    row.text.clear();
    row.appendText = next.text.sliced(old->text.size());
    return row;
}

}  // namespace

RemoteTranscriptBuilder::RemoteTranscriptBuilder(Sources sources)
    : m_sources(std::move(sources)), m_screens(m_sources.clock) {}

std::optional<RemoteTranscript> RemoteTranscriptBuilder::makeTranscript(const QUuid& id,
                                                                        std::optional<RemotePresentation> view) {
    TerminalSession* terminal = m_sources.terminals.session(id);
    if (!terminal) return std::nullopt;
    const AgentChatSession* chat = m_sources.chats.session(id);
    const bool shell = terminal->agent == AgentKind::shell;
    RemoteTranscript transcript;
    transcript.sessionId = terminal->sessionIdText();
    if (chat && (shell || view == RemotePresentation::terminal)) {
        transcript.screen = RemoteScreenRenderer::logScreen(items(chat->transcript()), kChatScreenColumns);
        transcript.view = RemotePresentation::terminal;
    } else if (chat) {
        transcript.items = items(chat->transcript());
        const AgentChatQueue queue = chat->continuity().queue;
        QList<RemoteQueuedMessage> queued;
        if (queue.pendingDispatch) queued.append(queuedMessage(*queue.pendingDispatch));
        for (const AgentChatQueuedFollowUp& followUp : queue.waiting) queued.append(queuedMessage(followUp));
        transcript.queued = std::move(queued);
        transcript.canSteer = chat->canSteerQueuedFollowUp();
        transcript.view = RemotePresentation::chat;
    } else if (!shell && view == RemotePresentation::chat) {
        const RemoteHistoryMirror::State state = m_sources.historyState(*terminal);
        if (state.kind == RemoteHistoryMirror::State::Kind::unavailable) {
            transcript.items = {transcriptRow(u"chat-unavailable"_s, RemoteTranscriptRole::system, state.message)};
        } else {
            transcript.items = items(state.transcript);
            for (RemoteTranscriptItem& item : transcript.items) item.isStreaming.reset();
        }
        transcript.view = RemotePresentation::chat;
        transcript.live = m_screens.liveActivity(*terminal);
    } else {
        transcript.screen = m_screens.renderScreen(*terminal);
        transcript.view = RemotePresentation::terminal;
    }
    return transcript;
}

QList<RemoteTranscriptItem> RemoteTranscriptBuilder::items(const AgentChatTranscript& transcript) {
    QList<RemoteTranscriptItem> rows;
    const qsizetype count = transcript.messages.size();
    for (qsizetype i = std::max<qsizetype>(0, count - kChatMessagesShown); i < count; ++i) {
        const AgentChatMessage& message = transcript.messages[i];
        switch (message.role) {
        case AgentChatRole::user: {
            const QString text = RemoteScreenRenderer::capped(message.plainText().trimmed(), kUserTextLength);
            std::optional<QStringList> names = attachmentNames(message.attachments);
            if (text.isEmpty() && !names) break;
            RemoteTranscriptItem item = transcriptRow(message.id, RemoteTranscriptRole::user, text);
            item.attachments = std::move(names);
            rows.append(std::move(item));
            break;
        }
        case AgentChatRole::system: {
            const QString text = message.plainText().trimmed();
            if (!text.isEmpty()) rows.append(transcriptRow(message.id, RemoteTranscriptRole::system, text));
            break;
        }
        case AgentChatRole::assistant: appendAssistantRows(message, rows); break;
        }
    }
    return withinBudget(std::move(rows));
}

std::optional<RemoteTranscript> RemoteTranscriptBuilder::delta(const std::optional<RemoteTranscript>& previous,
                                                               const RemoteTranscript& next,
                                                               RemoteAppending appending) {
    if (!previous || previous->sessionId != next.sessionId) return next;
    const RemoteTranscript& old = *previous;
    if (old == next) return std::nullopt;

    QHash<QString, const RemoteTranscriptItem*> index;
    for (const RemoteTranscriptItem& item : old.items) index.insert(item.id, &item);
    QList<RemoteTranscriptItem> changed;
    QSet<QString> kept;
    for (const RemoteTranscriptItem& item : next.items) {
        kept.insert(item.id);
        if (std::optional<RemoteTranscriptItem> row = changedRow(item, index.value(item.id), appending))
            changed.append(std::move(*row));
    }
    QStringList removed;
    for (const RemoteTranscriptItem& item : old.items) {
        if (!kept.contains(item.id)) removed.append(item.id);
    }
    const bool screenChanged = old.screen != next.screen;
    const bool terminalTextChanged = old.terminalText != next.terminalText;
    const bool liveChanged = old.live != next.live;
    const bool queueChanged = old.queued != next.queued || old.canSteer != next.canSteer;
    if (changed.isEmpty() && removed.isEmpty() && !screenChanged && !terminalTextChanged && !liveChanged &&
        !queueChanged) {
        return std::nullopt;
    }

    RemoteTranscript result;
    result.sessionId = next.sessionId;
    result.items = std::move(changed);
    if (screenChanged) result.screen = next.screen;
    if (terminalTextChanged) result.terminalText = next.terminalText;
    result.isDelta = true;
    if (!removed.isEmpty()) result.removedIds = std::move(removed);
    if (queueChanged) {
        result.queued = next.queued.value_or(QList<RemoteQueuedMessage>());
        result.canSteer = next.canSteer == true;
    }
    if (liveChanged) result.live = next.live.value_or(QString());
    return result;
}

std::optional<QString> RemoteTranscriptBuilder::statusLine(const AgentChatTranscript& transcript,
                                                           RemoteSessionState state) {
    switch (state) {
    case RemoteSessionState::starting: return u"Starting"_s;
    case RemoteSessionState::ready: {
        const QString latest = transcript.latestAssistantText().value_or(QString()).trimmed();
        if (latest.isEmpty()) return u"Ready"_s;
        return DisplayText::leadingGraphemes(latest, kStatusLength);
    }
    case RemoteSessionState::working:
        for (qsizetype i = transcript.messages.size() - 1; i >= 0; --i) {
            const QList<AgentChatBlock>& blocks = transcript.messages[i].blocks;
            for (qsizetype b = blocks.size() - 1; b >= 0; --b) {
                const auto* call = std::get_if<AgentToolCall>(&blocks[b].value);
                if (call && isOpen(call->status)) return call->title;
            }
        }
        return u"Working"_s;
    case RemoteSessionState::needsYou: return u"Waiting for your OK"_s;
    case RemoteSessionState::error: return std::nullopt;
    case RemoteSessionState::exited: return u"Exited"_s;
    }
    return std::nullopt;
}

std::optional<QString> RemoteTranscriptBuilder::permissionDetail(const AgentPermissionRequest& request,
                                                                 const AgentChatTranscript& transcript) {
    if (const QString detail = request.detail.value_or(QString()).trimmed(); !detail.isEmpty()) return detail;
    if (request.toolCallID) {
        for (qsizetype i = transcript.messages.size() - 1; i >= 0; --i) {
            for (const AgentChatBlock& block : transcript.messages[i].blocks) {
                const auto* call = std::get_if<AgentToolCall>(&block.value);
                if (!call || call->id != *request.toolCallID) continue;
                QStringList lines;
                for (const QString& line :
                     QStringList{call->title, call->detail.value_or(QString())} + call->locations) {
                    const QString trimmed = line.trimmed();
                    if (!trimmed.isEmpty() && !lines.contains(trimmed)) lines.append(trimmed);
                }
                if (!lines.isEmpty()) return lines.join(u'\n');
            }
        }
    }
    if (const QString description = request.description.value_or(QString()).trimmed(); !description.isEmpty())
        return description;
    return std::nullopt;
}

std::optional<QString> RemoteTranscriptBuilder::firstRequest(const AgentChatTranscript& transcript) {
    const auto first = std::ranges::find(transcript.messages, AgentChatRole::user, &AgentChatMessage::role);
    if (first == transcript.messages.end()) return std::nullopt;
    const QString title = TerminalPresentationPolicy::conversationTitle(first->plainText());
    if (title.isEmpty()) return std::nullopt;
    return title;
}

}  // namespace qm
