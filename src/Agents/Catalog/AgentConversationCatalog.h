#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include "Agents/Catalog/AgentConversationHistorySearch.h"
#include "Agents/Catalog/AgentModels.h"
#include "Agents/Catalog/CodexRolloutState.h"
#include "Agents/Catalog/ConversationRecord.h"
#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// Which conversations each coding agent has saved for a project folder, whether one
// still exists and where a Codex thread's rollout lies, and which models each agent
// offers. It reads the agents' own files (heads only, capped, off the main thread) and
// never writes, caches or watches them; only the model lists are kept, in memory, for a
// while. Made once by the application's container.
class AgentConversationCatalog {
public:
    using Record = TerminalPresentationPolicy::ConversationRecord;
    // The path of an agent's program, or none when it is not installed.
    using ExecutableLookup = std::function<QCoro::Task<std::optional<QString>>(AgentKind)>;

    static constexpr qsizetype maximumConversations = 40;

    struct Settings {
        QString homeDirectory;
        // Read for CODEX_HOME only.
        QProcessEnvironment environment;
        ExecutableLookup executable;
        // The history searches' and the model lists' time, and the app server's time-outs;
        // the system clock when none is given.
        Clock* clock = nullptr;
    };

    explicit AgentConversationCatalog(Settings settings);
    ~AgentConversationCatalog();
    AgentConversationCatalog(const AgentConversationCatalog&) = delete;
    AgentConversationCatalog& operator=(const AgentConversationCatalog&) = delete;

    // The agent's saved conversations for the folder, at most 40, each with the reason it
    // cannot be resumed here now, if any. Never fails: what cannot be read gives nothing.
    QCoro::Task<QList<Record>> conversations(AgentKind agent, QString directory) const;

    // Whether the agent still has the conversation; true for agents nothing can check.
    // An identifier that could name another path names no conversation. Blocking but
    // short: a few lookups.
    bool conversationExists(const QString& id, AgentKind agent, const QString& directory) const;
    CodexRolloutState codexRolloutState(const QString& id) const;
    // A fresh search through the agent's whole history for the folder (normalized) and
    // the query (trimmed), keeping 40 matches; nothing is read until it is stepped.
    std::shared_ptr<AgentConversationHistorySearch> recoverySearch(AgentKind agent, const QString& directory,
                                                                   const QString& query) const;

    // The models the agent offers: what its own program lists (Codex through its app
    // server), else its built-in list; kept for 180 s, and concurrent askers share one
    // listing. Never empty for an agent with a built-in list; main thread.
    QCoro::Task<QList<TerminalPresentationPolicy::ModelOption>> models(AgentKind agent);
    // The kept list while it is fresh, else none; nothing is run.
    std::optional<QList<TerminalPresentationPolicy::ModelOption>> cachedModels(AgentKind agent) const;

    // --- The per-agent listers; blocking, any thread. `directory` is normalized.
    static QList<Record> claudeConversations(const QString& home, const QString& directory);
    static QList<Record> codexConversations(const QString& home, const QString& directory);
    static QList<Record> geminiConversations(const QString& home, const QString& directory);
    static QList<Record> cursorConversations(const QString& home, const QString& directory);
    static QList<Record> grokConversations(const QString& home, const QString& directory);
    // OpenCode's own listing as it printed it, kept for the folder.
    static QList<Record> openCodeConversations(const QString& listingOutput, const QString& directory,
                                               const QString& home);

    static bool conversationExists(const QString& id, AgentKind agent, const QString& directory, const QString& home);
    // Whether the agent saved any conversation for the folder that it could continue;
    // true for agents nothing here checks. Stops at the first one found.
    static bool holdsConversation(AgentKind agent, const QString& directory, const QString& home);
    // The Gemini CLI chat file in `chatsFolder` that holds session `id`, by the file's name
    // and then the id its header names; none when no such file is there. Blocking.
    static std::optional<QString> geminiChatFile(const QString& chatsFolder, const QString& id);
    // Whether the Gemini CLI chat file at `path` holds a turn: a reply, or a message of the
    // user's beyond the context the CLI set up.
    static bool geminiChatHoldsTurn(const QString& path);
    static CodexRolloutState codexRolloutState(const QString& id, const QString& codexHome);
    // CODEX_HOME when set and not empty, else ~/.codex.
    static QString codexDataFolder(const QString& home, const QProcessEnvironment& environment);

private:
    struct ModelState;

    QCoro::Task<QList<Record>> openCodeListing(QString directory) const;
    // Lists the agent's models once and tells every asker waiting for them; started
    // with the askers' entry in place.
    static QCoro::Task<> runModelListing(std::weak_ptr<ModelState> state, Settings settings, AgentKind agent);

    Settings m_settings;
    // Shared with the listings in flight, which may outlive the catalog.
    std::shared_ptr<ModelState> m_models;
};

}  // namespace qm
