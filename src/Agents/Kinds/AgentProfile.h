#pragma once

#include <array>
#include <chrono>
#include <span>

#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentLifecycleCapabilities.h"

namespace qm {

namespace AgentLaunch {
struct Flags;
struct ChatProtocolFlags;
}  // namespace AgentLaunch

// When a ready reading may release an armed prompt-cycle gate without a non-ready
// reading in between.
enum class AgentPromptCycleRecovery {
    never,                       // wait for a non-ready reading first
    styleVerifiedEmptyComposer,  // the composer's style shows it empty
    readyDecision,               // the ready decision alone
};

// How the conversation a running child holds is found.
enum class AgentConversationLookup {
    none,
    sessionFiles,  // the agent's session files name the process (AgentConversationService)
    writerLocks,   // the process holds the conversation's writer lock open (the open-file listing)
};

// One entry of an agent's built-in model list.
struct AgentBuiltInModel {
    const char* id = nullptr;
    const char* name = nullptr;
    const char* detail = nullptr;  // null for none
};

// How the agent's own program tells which models it offers.
enum class AgentModelListing {
    none,            // it cannot say; the built-in list stands
    codexAppServer,  // "model/list" of its app server
    openCode,        // one "provider/model" a line
    cursor,          // an identifier a line, a description after it
    grok,            // "* " or "- " before each identifier
};

struct AgentModelCatalog {
    AgentModelListing listing = AgentModelListing::none;
    // What the program is run with to print its models, for the listings it prints.
    QStringList listingArguments;
    // In menu order; what stands when the program cannot say. Empty for the shell.
    std::span<const AgentBuiltInModel> builtIn;
};

struct AgentConversationHooks {
    AgentConversationLookup liveLookup = AgentConversationLookup::none;
    // An exact resume first asks the conversation service where the saved
    // conversation lies, and restores an archived one by running the agent's
    // program with this subcommand and the identifier; null when never asked.
    const char* unarchiveSubcommand = nullptr;
    // Reloaded over ACP, it replays the model's own turns as messages too: the context it
    // set up and its tool exchanges, which are no part of the conversation shown.
    bool replaysInternalTurns = false;
    // Reloaded over its chat protocol, it replays the conversation itself: its saved
    // history file is read only when that replay brought no message, never beside it.
    bool reloadReplaysConversation = false;
    // Its latest choice fails at once in a folder with no saved conversation (the
    // program exits saying there is none to continue), so a new one starts instead.
    bool latestNeedsSavedConversation = false;
};

// Everything that differs between the agent programs a card can run, one row per
// AgentKind; every per-agent rule of the launch, reading and conversation code is
// looked up here, but for the screen-reading rules, which the terminal's reading code
// keeps beside it (agentScreenRules). Built once on first use, immutable after; any thread.
struct AgentProfile {
    AgentKind kind = AgentKind::shell;

    // --- Identity
    const char* rawValue = nullptr;
    const char* displayName = nullptr;
    const char* executable = nullptr;  // null for the shell, which runs the login shell
    AgentTint tint;
    // "raw = description", for the voice model's catalogue of kinds.
    const char* plannerLine = nullptr;
    // Lower-case phrases a spoken request may use to name the agent.
    QStringList spokenAliases;
    // What a request to open or close cards must say to name this kind, narrower than the
    // aliases: phrases matched as whole words, and fragments found anywhere in the folded
    // words, for names a recogniser runs together or splits ("cloud code").
    QStringList cardRequestPhrases;
    QStringList cardRequestFragments;
    // The symbol of the agent's cards in the canvas's card list.
    const char* cardSymbol = nullptr;

    // --- What the program can be asked at launch
    AgentLifecycleCapabilities capabilities;
    // In menu order; empty exactly when effort is not offered.
    QStringList effortLevels;
    // What the agent's own interface calls the permission modes default, plan,
    // edits, auto and unrestricted.
    std::array<const char*, 5> permissionNames{};
    // Besides the terminal, the native chat view of the same conversation.
    bool offersChatView = false;
    // Its native chat takes a new reasoning effort and fast mode in place, without a restart.
    bool switchesEffortAndSpeedLive = false;
    // Null for the shell, which takes no agent flags.
    const AgentLaunch::Flags* launchFlags = nullptr;

    // --- Reading its screen
    // The glyphs that start its composer row; unused slots are null.
    std::array<const char16_t*, 2> promptGlyphs{};
    // Its prompt and composer rules: agentScreenRules, beside the terminal's reading code.
    AgentPromptCycleRecovery promptCycleRecovery = AgentPromptCycleRecovery::never;

    // --- Handing it a prompt
    // How long after a pasted prompt its Return waits: a program that takes a Return
    // arriving right after a paste as part of the paste starts a new line instead of
    // submitting. Zero sends both in one write.
    std::chrono::milliseconds returnAfterPasteGap{0};
    // It may take a prompt without ever leaving its prompt, so a task that shows no
    // start is not yet a failed one.
    bool mayTakePromptUnseen = false;
    // Its composer reads empty while it still works on a turn.
    bool showsEmptyComposerWhileWorking = false;
    // An insert into a composer that does not read as empty needs the caller's model check.
    bool emptyInsertNeedsModelCheck = false;
    // It may take a background computer-use task.
    bool takesBackgroundComputerUse = false;

    // --- Its saved conversations
    AgentConversationHooks conversation;

    // --- Asking the program about itself
    // The words that list its saved sessions, and its models, as the installer's inspection
    // runs them; empty where it cannot say.
    QStringList sessionsListing;
    QStringList modelsListing;
    // The models a card can be set to, as the model menus and the catalog ask for them.
    AgentModelCatalog models;
    // Its own update subcommand; null where it has none: the shell is never updated, and
    // Gemini CLI is installed again through the package manager it came from.
    const char* updateSubcommand = nullptr;

    // --- Speaking the chat protocol (ACP) instead of its terminal interface
    // Null for the agents whose chat view reads another protocol.
    const AgentLaunch::ChatProtocolFlags* chatProtocolFlags = nullptr;
};

const AgentProfile& agentProfile(AgentKind kind);
// Every profile, in the declaration order of AgentKind.
std::span<const AgentProfile> agentProfiles();

}  // namespace qm
