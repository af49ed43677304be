#include "Agents/Chat/Session/AgentChatLaunchPolicy.h"

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Foundation/Runtime/Logging.h"

namespace qm::AgentChatLaunchPolicy {

namespace {

QM_LOGGING_CATEGORY(lcAgentChat, "agent-chat")

using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

bool present(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

// Over the catalog's kept list; the built-in one when it keeps none.
QString modelDisplayName(AgentKind agent, const std::optional<QString>& model,
                         const AgentConversationCatalog* catalog) {
    const auto kept = catalog ? catalog->cachedModels(agent) : std::nullopt;
    return TerminalPresentationPolicy::modelDisplayName(
        agent, model, kept.value_or(QList<TerminalPresentationPolicy::ModelOption>()));
}

}  // namespace

QString intentText(const AgentChatConversationIntent& intent) {
    if (const auto* fresh = std::get_if<AgentChatConversationIntent::New>(&intent.value))
        return fresh->mintedID ? QStringLiteral("new(%1)").arg(*fresh->mintedID) : QStringLiteral("new");
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&intent.value))
        return QStringLiteral("resume(%1)").arg(resume->id);
    return QStringLiteral("latest");
}
std::optional<QString> resumedID(const AgentChatConversationIntent& intent) {
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&intent.value)) return resume->id;
    return std::nullopt;
}

std::optional<QString> optionLikeRefusal(const TerminalAgentLaunchConfiguration& configuration,
                                         const AgentChatConversationIntent& intent) {
    using Error = TerminalAgentLaunchConfiguration::ConfigurationError;
    const auto optionLike = [](const std::optional<QString>& value) {
        return value && value->startsWith(QLatin1Char('-'));
    };
    if (optionLike(configuration.model)) return describe(Error::optionLikeValue(QStringLiteral("model")));
    if (optionLike(configuration.reasoningEffort))
        return describe(Error::optionLikeValue(QStringLiteral("reasoning effort")));
    std::optional<QString> conversation = resumedID(intent);
    if (const auto* fresh = std::get_if<AgentChatConversationIntent::New>(&intent.value))
        conversation = fresh->mintedID;
    if (optionLike(conversation)) return describe(Error::optionLikeValue(QStringLiteral("session id")));
    return std::nullopt;
}

QStringList launchChanges(AgentKind agent, const TerminalAgentLaunchConfiguration& previous,
                          const TerminalAgentLaunchConfiguration& next, const AgentConversationCatalog* catalog) {
    QStringList changes;
    if (previous.model != next.model) changes.append(modelDisplayName(agent, next.model, catalog));
    if (previous.reasoningEffort != next.reasoningEffort)
        changes.append(QStringLiteral("effort ") + TerminalPresentationPolicy::effortDisplayName(next.reasoningEffort));
    if (previous.permissionMode != next.permissionMode)
        changes.append(TerminalPresentationPolicy::permissionDisplayName(agent, rawValue(next.permissionMode)));
    if (previous.fastMode != next.fastMode)
        changes.append(QStringLiteral("fast mode ") +
                       (next.fastMode == true ? QStringLiteral("on") : QStringLiteral("off")));
    return changes;
}
QStringList liveChangeNotes(AgentKind agent, const TerminalAgentLaunchConfiguration& previous,
                            const TerminalAgentLaunchConfiguration& next, const AgentConversationCatalog* catalog) {
    const QString arrow = QStringLiteral(" \u2192 ");
    QStringList notes;
    if (previous.model != next.model)
        notes.append(QStringLiteral("Model") + arrow + modelDisplayName(agent, next.model, catalog));
    if (previous.reasoningEffort != next.reasoningEffort)
        notes.append(QStringLiteral("Effort") + arrow +
                     TerminalPresentationPolicy::effortDisplayName(next.reasoningEffort));
    if (previous.permissionMode != next.permissionMode)
        notes.append(QStringLiteral("Permissions") + arrow +
                     TerminalPresentationPolicy::permissionDisplayName(agent, rawValue(next.permissionMode)));
    if (previous.fastMode != next.fastMode)
        notes.append(QStringLiteral("Fast mode") + arrow +
                     (next.fastMode == true ? QStringLiteral("on") : QStringLiteral("off")));
    return notes;
}

AgentChatConversationIntent conversationIntent(const TerminalAgentLaunchConfiguration& configuration,
                                               const std::optional<QString>& knownConversationID, AgentKind agent,
                                               const QString& directory, const AgentConversationCatalog* catalog) {
    switch (configuration.sessionMode) {
    case SessionMode::latest:
    case SessionMode::picker: return AgentChatConversationIntent::latest();
    case SessionMode::exact: {
        if (!present(configuration.sessionSelector)) return AgentChatConversationIntent::new_();
        const QString selector = *configuration.sessionSelector;
        if (!ConversationFiles::isUuidName(selector)) return AgentChatConversationIntent::resume(selector);
        if (agent != AgentKind::codex) {
            // A card's own identifier the agent never wrote a turn under starts the chat
            // under it; resuming it could only be refused.
            if (!catalog || catalog->conversationExists(selector, agent, directory))
                return AgentChatConversationIntent::resume(selector);
            qCInfo(lcAgentChat, "%s conversation %s was never written; opening a new chat",
                   qUtf8Printable(displayName(agent)), qUtf8Printable(selector));
            return TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID
                       ? AgentChatConversationIntent::new_(selector)
                       : AgentChatConversationIntent::new_();
        }
        const CodexRolloutState state = catalog ? catalog->codexRolloutState(selector) : CodexRolloutState::missing;
        if (state != CodexRolloutState::missing) return AgentChatConversationIntent::resume(selector);
        qCInfo(lcAgentChat, "Codex thread %s has no saved rollout; opening a new chat", selector.toUtf8().constData());
        return AgentChatConversationIntent::new_();
    }
    case SessionMode::new_: {
        std::optional<QString> candidate = configuration.newSessionID;
        if (!present(candidate)) candidate = knownConversationID;
        if (!present(candidate)) return AgentChatConversationIntent::new_();
        if (catalog && catalog->conversationExists(*candidate, agent, directory))
            return AgentChatConversationIntent::resume(*candidate);
        if (TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID)
            return AgentChatConversationIntent::new_(candidate);
        return AgentChatConversationIntent::new_();
    }
    }
    return AgentChatConversationIntent::new_();
}

QString friendlyResumeFailure(const QString& reason) {
    const QString lower = reason.toLower();
    const auto has = [&lower](const char* fragment) { return lower.contains(QLatin1String(fragment)); };
    if (has("active writer") || has("open in another codex window"))
        return QStringLiteral("it is open in another Codex window");
    if (has("no conversation found") || has("not found") || has("no rollout found"))
        return QStringLiteral("the CLI no longer has it");
    if (has("is archived") || has("unarchive")) return QStringLiteral("Codex could not unarchive it");
    if (has("timed out")) return reason + QStringLiteral(" The saved conversation and draft are preserved.");
    if (reason.size() <= 90) return reason;
    return reason.left(89) + QChar(0x2026);
}

}  // namespace qm::AgentChatLaunchPolicy
