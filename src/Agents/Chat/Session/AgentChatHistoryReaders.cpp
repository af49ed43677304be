#include "Agents/Chat/Session/AgentChatHistoryReaders.h"

#include <algorithm>
#include <optional>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Catalog/SavedConversationFormats.h"
#include "Agents/Chat/Adapters/CursorStreamJSONParser.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"
#include "Agents/Chat/Transcript/GeminiChatHydration.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"

namespace qm::AgentChatHistoryReaders {

namespace {

// A history file larger than this is not replayed.
constexpr qsizetype kMaximumHistoryBytes = qsizetype(512) * 1024 * 1024;
// A Gemini CLI ".project_root" file holds one path.
constexpr qsizetype kMaximumProjectRootBytes = 64 * 1024;

// The file's lines, empty ones dropped (lines are not trimmed); none when it cannot be read.
std::optional<QStringList> historyLines(const QString& path) {
    const std::optional<QByteArray> bytes = ConversationFiles::wholeFile(path, kMaximumHistoryBytes);
    if (!bytes) return std::nullopt;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(*bytes).split(QLatin1Char('\n'))) {
        if (!line.isEmpty()) lines.append(line);
    }
    return lines;
}

// The Gemini CLI chat of `conversationID` saved for the project `directory`: the first
// project folder listed whose ".project_root" names it and holds a chat of that id.
std::optional<QJsonObject> geminiChat(const QString& home, const QString& directory, const QString& conversationID) {
    const QString root = home + QStringLiteral("/.gemini/tmp");
    for (const QString& project : ConversationFiles::entries(root, true)) {
        const QString folder = root + QLatin1Char('/') + project;
        const std::optional<QByteArray> named =
            ConversationFiles::wholeFile(folder + QStringLiteral("/.project_root"), kMaximumProjectRootBytes);
        if (!named || QString::fromUtf8(*named).trimmed() != directory) continue;
        const QString chats = folder + QStringLiteral("/chats");
        for (const QString& name : ConversationFiles::entries(chats, false)) {
            if (QFileInfo(name).suffix() != QLatin1String("json")) continue;
            const std::optional<QByteArray> bytes =
                ConversationFiles::wholeFile(chats + QLatin1Char('/') + name, kMaximumHistoryBytes);
            if (!bytes) continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
            const QJsonObject chat = document.object();
            // A string, or a number in its textual form; a boolean names nothing.
            const QJsonValue id = chat.value(QLatin1String("sessionId"));
            if (!id.isString() && !id.isDouble()) continue;
            if (AgentChatProtocolSupport::string(id) == conversationID) return chat;
        }
        // Gemini CLI writes a chat as JSON lines, under a name that holds only the id's start.
        const std::optional<QString> lined = AgentConversationCatalog::geminiChatFile(chats, conversationID);
        if (lined && lined->endsWith(QLatin1String(".jsonl"))) {
            const QList<QByteArray> lines = ConversationFiles::headLines(*lined, kMaximumHistoryBytes);
            if (!lines.isEmpty()) return TerminalPresentationPolicy::geminiChatObject(lines);
        }
    }
    return std::nullopt;
}

}  // namespace

QList<AgentChatEvent> read(AgentKind agent, const QString& home, const QString& directory,
                           const QString& conversationID, AgentChatTimestamp now) {
    if (home.isEmpty()) return {};
    // Checked before any path is built: "../../x" reads nothing.
    if (!ConversationFiles::isSafeConversationID(conversationID)) return {};
    switch (agent) {
    case AgentKind::claude: {
        const QString path = home + QStringLiteral("/.claude/projects/") +
                             TerminalPresentationPolicy::claudeProjectDirectoryName(directory) + QLatin1Char('/') +
                             conversationID + QStringLiteral(".jsonl");
        const std::optional<QStringList> lines = historyLines(path);
        return lines ? ClaudeStreamJSONParser::hydrationEvents(*lines, now) : QList<AgentChatEvent>();
    }
    case AgentKind::cursor: {
        QString project = TerminalPresentationPolicy::claudeProjectDirectoryName(directory);
        if (project.startsWith(QLatin1Char('-'))) project.remove(0, 1);
        const QString path = home + QStringLiteral("/.cursor/projects/") + project +
                             QStringLiteral("/agent-transcripts/") + conversationID + QLatin1Char('/') +
                             conversationID + QStringLiteral(".jsonl");
        const std::optional<QStringList> lines = historyLines(path);
        return lines ? CursorStreamJSONParser::hydrationEvents(*lines, now) : QList<AgentChatEvent>();
    }
    case AgentKind::gemini: {
        const std::optional<QJsonObject> chat = geminiChat(home, directory, conversationID);
        return chat ? GeminiChatHydration::events(*chat) : QList<AgentChatEvent>();
    }
    case AgentKind::shell:
    case AgentKind::codex:
    case AgentKind::opencode:
    case AgentKind::grok: return {};
    }
    return {};
}

std::optional<AgentChatTranscript> replay(AgentKind agent, const QString& home, const QString& directory,
                                          const QString& conversationID, AgentChatTimestamp now) {
    const QList<AgentChatEvent> events = read(agent, home, directory, conversationID, now);
    if (events.isEmpty()) return std::nullopt;
    AgentChatTranscript history;
    for (const AgentChatEvent& event : events) history.apply(event, now);
    return history;
}

AgentChatTranscript merged(AgentChatTranscript history, const AgentChatTranscript& current) {
    const auto live = [](auto& kept, const auto& told) {
        if (told) kept = told;
    };
    AgentChatTranscript result = std::move(history);
    result.messages.append(current.messages);
    const AgentChatUsage& usage = current.usage;
    live(result.usage.contextUsed, usage.contextUsed);
    live(result.usage.contextSize, usage.contextSize);
    live(result.usage.inputTokens, usage.inputTokens);
    live(result.usage.outputTokens, usage.outputTokens);
    live(result.usage.costUSD, usage.costUSD);
    live(result.usage.rateLimitUtilization, usage.rateLimitUtilization);
    live(result.usage.rateLimitWindow, usage.rateLimitWindow);
    live(result.usage.rateLimitResetsAt, usage.rateLimitResetsAt);
    live(result.conversationID, current.conversationID);
    live(result.model, current.model);
    live(result.permissionMode, current.permissionMode);
    live(result.lastStopReason, current.lastStopReason);
    live(result.lastError, current.lastError);
    result.status = current.status;
    result.activity = current.activity;
    result.turnStartedAt = current.turnStartedAt;
    result.lastProgressAt = current.lastProgressAt;
    // The card's questions first; a saved one still open stands after them.
    QList<AgentChatQuestionRequest> questions = current.pendingQuestions;
    for (const AgentChatQuestionRequest& saved : std::as_const(result.pendingQuestions))
        if (std::ranges::none_of(questions, [&](const AgentChatQuestionRequest& q) { return q.id == saved.id; }))
            questions.append(saved);
    result.pendingQuestions = std::move(questions);
    for (auto entry = current.continuedMessageIDs.cbegin(); entry != current.continuedMessageIDs.cend(); ++entry)
        result.continuedMessageIDs.insert(entry.key(), entry.value());
    return result;
}

void keepAnswers(KeptAnswers& kept, const AgentChatTranscript& transcript) {
    if (!transcript.conversationID) return;
    for (const AgentChatMessage& message : transcript.messages)
        for (const AgentChatBlock& block : message.blocks)
            if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value);
                request && request->resolution && request->toolCallID)
                kept[*transcript.conversationID].insert(*request->toolCallID, *request);
}

QList<AgentPermissionRequest> keptFor(const KeptAnswers& kept, const std::optional<QString>& conversation) {
    if (!conversation) return {};
    QList<AgentPermissionRequest> answers = kept.value(*conversation).values();
    std::ranges::stable_sort(answers, {}, &AgentPermissionRequest::requestedAt);
    return answers;
}

void keepSaved(KeptAnswers& kept, const std::optional<QString>& conversation, QList<AgentPermissionRequest> answers) {
    if (!conversation) return;
    for (AgentPermissionRequest& answer : answers)
        if (answer.resolution && answer.toolCallID) kept[*conversation].insert(*answer.toolCallID, std::move(answer));
}

bool restoreAnswers(AgentChatTranscript& transcript, const KeptAnswers& kept) {
    if (!transcript.conversationID) return false;
    const auto answers = kept.constFind(*transcript.conversationID);
    if (answers == kept.cend()) return false;
    // In the order they were asked, as the card first showed them.
    QList<AgentPermissionRequest> ordered = answers->values();
    std::ranges::stable_sort(ordered, {}, &AgentPermissionRequest::requestedAt);
    return transcript.restoreAnswers(ordered);
}

}  // namespace qm::AgentChatHistoryReaders
