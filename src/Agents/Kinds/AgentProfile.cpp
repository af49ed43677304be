#include "Agents/Kinds/AgentProfile.h"

#include "Agents/Kinds/AgentLaunchFlags.h"
#include "Agents/Kinds/ComputerUseCommandLinePolicy.h"

namespace qm {
namespace {

using AgentLaunch::refused;
using AgentLaunch::SettingStyle;

constexpr char kFastModeFlag[] = "a launch-time fast-mode flag";
constexpr char kEffortFlag[] = "a launch-time reasoning-effort flag";
constexpr char kRequestedPermissionProfile[] = "the requested permission profile";

constexpr std::array<const char*, 5> kUsualPermissionNames{"Default", "Plan", "Accept edits", "Auto",
                                                           "Bypass permissions"};

enum class FastMode : bool { unsupported, supported };
enum class Forking : bool { unsupported, supported };
enum class NewSessionID : bool { unsupported, supported };

AgentLifecycleCapabilities codingAgent(QStringList sessionModes, QStringList permissionModes, FastMode fast,
                                       Forking fork, NewSessionID newSessionID, const QStringList& effortLevels) {
    return {
        .sessionModes = std::move(sessionModes),
        .permissionModes = std::move(permissionModes),
        .supportsModel = true,
        .supportsReasoningEffort = !effortLevels.isEmpty(),
        .supportsFastMode = fast == FastMode::supported,
        .supportsForkSession = fork == Forking::supported,
        .supportsUpdate = true,
        .supportsNewSessionID = newSessionID == NewSessionID::supported,
    };
}

const AgentLaunch::Flags& claudeLaunch() {
    static const AgentLaunch::Flags flags{
        .sessionNameFlag = "--name",
        .newSessionIdFlag = "--session-id",
        .resumed = {.latest = {.words = {"--continue"}},
                    .picker = {.words = {"--resume"}},
                    .exact = {.words = {"--resume"}}},
        .fork = AgentLaunch::ForkStyle::flagAfterChoice,
        .forkFlag = "--fork-session",
        .effort = {.style = SettingStyle::flag, .flag = "--effort"},
        .refusedEffortLevel = "ultra",
        .fast = {.missing = kFastModeFlag},
        .permissions = {.plan = {.words = {"--permission-mode", "plan"}},
                        .edits = {.words = {"--permission-mode", "acceptEdits"}},
                        .auto_ = {.words = {"--permission-mode", "auto"}},
                        .unrestricted = {.words = {"--allow-dangerously-skip-permissions", "--permission-mode",
                                                   "bypassPermissions"}}},
        .computerUse = &ComputerUseCommandLinePolicy::claudeArguments,
    };
    return flags;
}

const AgentLaunch::Flags& codexLaunch() {
    static const AgentLaunch::Flags flags{
        .leading = {"--config", "check_for_update_on_startup=false"},
        .resumed = {.latest = {.words = {"--cd", ".", "resume", "--last"}},
                    .picker = {.words = {"--cd", ".", "resume", "--all"}},
                    .exact = {.words = {"--cd", ".", "resume"}}},
        .choiceIsSubcommand = true,
        .fork = AgentLaunch::ForkStyle::ownWords,
        .forked = {.latest = {.words = {"--cd", ".", "fork", "--last"}},
                   .picker = {.words = {"--cd", ".", "fork"}},
                   .exact = {.words = {"--cd", ".", "fork"}}},
        .effort = {.style = SettingStyle::configValue, .flag = "--config", .configKey = "model_reasoning_effort"},
        .fast = {.style = SettingStyle::configValue, .flag = "--config", .configKey = "service_tier"},
        .fastOn = "priority",
        .fastOff = "auto",
        .permissions = {.plan = {.words = {"--sandbox", "read-only", "--ask-for-approval", "on-request"}},
                        .edits = {.words = {"--sandbox", "workspace-write", "--ask-for-approval", "on-request"}},
                        .auto_ = {.words = {"--approve-for-me"}},
                        .unrestricted = {.words = {"--dangerously-bypass-approvals-and-sandbox"}}},
        .computerUse = &ComputerUseCommandLinePolicy::codexArguments,
    };
    return flags;
}

const AgentLaunch::Flags& geminiLaunch() {
    static const AgentLaunch::Flags flags{
        .newSessionIdFlag = "--session-id",
        .resumed = {.latest = {.words = {"--resume", "latest"}},
                    .picker = refused("an interactive session picker; use latest or an exact listed index"),
                    .exact = {.words = {"--resume"}}},
        .effort = {.missing = kEffortFlag},
        .fast = {.missing = kFastModeFlag},
        .permissions = {.plan = {.words = {"--approval-mode", "plan"}},
                        .edits = {.words = {"--approval-mode", "auto_edit"}},
                        .auto_ = refused("a smart/automatic-review permission profile"),
                        .unrestricted = {.words = {"--approval-mode", "yolo"}}},
    };
    return flags;
}

const AgentLaunch::Flags& openCodeLaunch() {
    static const AgentLaunch::Flags flags{
        .resumed = {.latest = {.words = {"--continue"}},
                    .picker = refused("an interactive session picker; use latest or an exact listed session id"),
                    .exact = {.words = {"--session"}}},
        .fork = AgentLaunch::ForkStyle::trailingFlag,
        .forkFlag = "--fork",
        .effort = {.missing = kEffortFlag},
        .fast = {.missing = kFastModeFlag},
        .permissions = {.plan = refused(kRequestedPermissionProfile),
                        .edits = refused(kRequestedPermissionProfile),
                        .auto_ = {.words = {"--auto"}},
                        .unrestricted = refused(kRequestedPermissionProfile)},
    };
    return flags;
}

const AgentLaunch::Flags& cursorLaunch() {
    static const AgentLaunch::Flags flags{
        .resumed = {.latest = {.words = {"--continue"}},
                    .picker = {.words = {"--resume"}},
                    .exact = {.words = {"--resume"}}},
        .effort = {.style = SettingStyle::inModel},
        .fast = {.style = SettingStyle::inModel},
        .permissions = {.plan = {.words = {"--mode", "plan"}},
                        .edits = refused("an edits-only permission profile"),
                        .auto_ = {.words = {"--auto-review"}},
                        .unrestricted = {.words = {"--force"}}},
    };
    return flags;
}

const AgentLaunch::Flags& grokLaunch() {
    static const AgentLaunch::Flags flags{
        .newSessionIdFlag = "--session-id",
        .resumed = {.latest = {.words = {"--continue"}},
                    .picker = refused("an interactive session picker; use latest or an exact session id/title"),
                    .exact = {.words = {"--resume"}}},
        .fork = AgentLaunch::ForkStyle::trailingFlag,
        .forkFlag = "--fork-session",
        .effort = {.style = SettingStyle::flag, .flag = "--reasoning-effort"},
        .fast = {.missing = kFastModeFlag},
        .permissions = {.plan = {.words = {"--permission-mode", "plan"}},
                        .edits = {.words = {"--permission-mode", "acceptEdits"}},
                        .auto_ = {.words = {"--permission-mode", "auto"}},
                        .unrestricted = {.words = {"--permission-mode", "bypassPermissions"}}},
    };
    return flags;
}

constexpr AgentBuiltInModel kClaudeModels[] = {
    {"fable", "Fable 5.1", "Most capable"},
    {"opus", "Opus 5", "Deep reasoning"},
    {"sonnet", "Sonnet 5", "Balanced"},
    {"haiku", "Haiku 4.5", "Fastest"},
};
constexpr AgentBuiltInModel kCodexModels[] = {
    {"gpt-5.6", "GPT-5.6"}, {"gpt-5.6-pro", "GPT-5.6 Pro"},   {"gpt-5.5", "GPT-5.5"},
    {"gpt-5.4", "GPT-5.4"}, {"gpt-5.4-mini", "GPT-5.4 mini"}, {"gpt-5.3-codex", "GPT-5.3 Codex"},
};
constexpr AgentBuiltInModel kGeminiModels[] = {
    {"gemini-3.5-flash", "Gemini 3.5 Flash"},           {"gemini-3.1-pro-preview", "Gemini 3.1 Pro"},
    {"gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite"}, {"gemini-3-pro-preview", "Gemini 3 Pro"},
    {"gemini-3-flash-preview", "Gemini 3 Flash"},
};
constexpr AgentBuiltInModel kOpenCodeModels[] = {
    {"anthropic/claude-sonnet-5", "Claude Sonnet 5"},
    {"anthropic/claude-opus-5", "Claude Opus 5"},
    {"openai/gpt-5.5", "GPT-5.5"},
    {"opencode/big-pickle", "Big Pickle", "Free"},
};
constexpr AgentBuiltInModel kCursorModels[] = {
    {"composer-2", "Composer 2"},
    {"gpt-5.5", "GPT-5.5"},
    {"claude-opus-5", "Claude Opus 5"},
    {"claude-sonnet-5", "Claude Sonnet 5"},
};
constexpr AgentBuiltInModel kGrokModels[] = {
    {"grok-4.6", "Grok 4.6"},
    {"grok-4.5", "Grok 4.5"},
};

const AgentLaunch::ChatProtocolFlags& geminiChatProtocol() {
    static const AgentLaunch::ChatProtocolFlags flags{
        .leading = {"--acp"},
        .modelFlag = "--model",
        .plan = {"--approval-mode", "plan"},
        .edits = {"--approval-mode", "auto_edit"},
        .unrestricted = {"--approval-mode", "yolo"},
    };
    return flags;
}

// Model and mode go over the protocol once the session is open.
const AgentLaunch::ChatProtocolFlags& openCodeChatProtocol() {
    static const AgentLaunch::ChatProtocolFlags flags{.leading = {"acp"}};
    return flags;
}

const AgentLaunch::ChatProtocolFlags& grokChatProtocol() {
    static const AgentLaunch::ChatProtocolFlags flags{
        .leading = {"agent", "--no-leader"},
        .modelFlag = "--model",
        .effortFlag = "--reasoning-effort",
        .unrestricted = {"--always-approve"},
        .trailing = {"stdio"},
    };
    return flags;
}

std::array<AgentProfile, 7> makeProfiles() {
    using Recovery = AgentPromptCycleRecovery;
    using Lookup = AgentConversationLookup;

    const QStringList allSessionModes{"new", "latest", "picker", "exact"};
    const QStringList noPickerSessionModes{"new", "latest", "exact"};
    const QStringList allPermissionModes{"default", "plan", "edits", "auto", "unrestricted"};
    const QStringList claudeEffort{"low", "medium", "high", "xhigh", "max"};
    const QStringList codexEffort{"minimal", "low", "medium", "high", "xhigh"};
    const QStringList threeEffortLevels{"low", "medium", "high"};
    return {{
        {
            .kind = AgentKind::shell,
            .rawValue = "shell",
            .displayName = "Terminal",
            .tint = {0.62, 0.68, 0.76, 1},
            .plannerLine = "shell = a plain command-line terminal with no coding agent",
            .spokenAliases = {"shell", "terminal", "zsh"},
            .cardRequestPhrases = {"open terminal", "create terminal", "start terminal", "plain terminal",
                                   "open a terminal", "new terminal", "open shell", "start shell", "zsh"},
            .cardSymbol = "terminal.fill",
            .capabilities = {.sessionModes = {"new"}, .permissionModes = {"default"}},
            .permissionNames = kUsualPermissionNames,
        },
        {
            .kind = AgentKind::claude,
            .rawValue = "claude",
            .displayName = "Claude Code",
            .executable = "claude",
            .tint = {0.91, 0.51, 0.28, 1},
            .plannerLine = "claude = Anthropic's Claude Code terminal coding agent",
            .spokenAliases = {"claude", "claude code", "cloud code"},
            .cardRequestFragments = {"claude", "cloud code"},
            .cardSymbol = "sparkle",
            .capabilities = codingAgent(allSessionModes, allPermissionModes, FastMode::unsupported, Forking::supported,
                                        NewSessionID::supported, claudeEffort),
            .effortLevels = claudeEffort,
            .permissionNames = kUsualPermissionNames,
            .offersChatView = true,
            .launchFlags = &claudeLaunch(),
            .promptGlyphs = {u"\u276F"},
            .promptCycleRecovery = Recovery::styleVerifiedEmptyComposer,
            .emptyInsertNeedsModelCheck = true,
            .takesBackgroundComputerUse = true,
            .conversation = {.liveLookup = Lookup::sessionFiles, .latestNeedsSavedConversation = true},
            .models = {.builtIn = kClaudeModels},
            .updateSubcommand = "update",
        },
        {
            .kind = AgentKind::codex,
            .rawValue = "codex",
            .displayName = "Codex",
            .executable = "codex",
            .tint = {0.42, 0.78, 0.65, 1},
            .plannerLine = "codex = OpenAI's Codex command-line coding agent",
            .spokenAliases = {"codex", "kodex", "openai codex", "openai code", "code x", "cortex agent",
                              "cortex terminal"},
            .cardRequestPhrases = {"codex", "kodex", "code x", "cortex agent", "cortex terminal"},
            .cardSymbol = "chevron.left.forwardslash.chevron.right",
            .capabilities = codingAgent(allSessionModes, allPermissionModes, FastMode::supported, Forking::supported,
                                        NewSessionID::unsupported, codexEffort),
            .effortLevels = codexEffort,
            .permissionNames = {"Default", "Read-only", "Workspace write", "Auto review", "Full access"},
            .offersChatView = true,
            .switchesEffortAndSpeedLive = true,
            .launchFlags = &codexLaunch(),
            .promptGlyphs = {u"\u203A", u"\u00BB"},
            .promptCycleRecovery = Recovery::styleVerifiedEmptyComposer,
            .emptyInsertNeedsModelCheck = true,
            .takesBackgroundComputerUse = true,
            .conversation = {.liveLookup = Lookup::writerLocks, .unarchiveSubcommand = "unarchive"},
            .models = {.listing = AgentModelListing::codexAppServer, .builtIn = kCodexModels},
            .updateSubcommand = "update",
        },
        {
            .kind = AgentKind::gemini,
            .rawValue = "gemini",
            .displayName = "Gemini CLI",
            .executable = "gemini",
            .tint = {0.48, 0.62, 0.94, 1},
            .plannerLine = "gemini = Google's Gemini CLI coding agent",
            .spokenAliases = {"gemini", "gemini cli"},
            .cardRequestFragments = {"gemini"},
            .cardSymbol = "diamond.fill",
            .capabilities = codingAgent(noPickerSessionModes, {"default", "plan", "edits", "unrestricted"},
                                        FastMode::unsupported, Forking::unsupported, NewSessionID::supported, {}),
            .permissionNames = {"Default", "Plan", "Auto edit", "Auto", "YOLO"},
            .offersChatView = true,
            .launchFlags = &geminiLaunch(),
            // Gemini CLI 0.72 took a Return 60 ms after the paste as a new line and one
            // 80 ms after it as a submit; the rest is room for a loaded machine.
            .returnAfterPasteGap = std::chrono::milliseconds(200),
            .mayTakePromptUnseen = true,
            .showsEmptyComposerWhileWorking = true,
            .conversation = {.replaysInternalTurns = true, .reloadReplaysConversation = true},
            .sessionsListing = {"--list-sessions"},
            .models = {.builtIn = kGeminiModels},
            .chatProtocolFlags = &geminiChatProtocol(),
        },
        {
            .kind = AgentKind::opencode,
            .rawValue = "opencode",
            .displayName = "OpenCode",
            .executable = "opencode",
            .tint = {0.78, 0.62, 0.92, 1},
            .plannerLine = "opencode = the provider-neutral open-source OpenCode coding agent",
            .spokenAliases = {"opencode", "open code"},
            .cardRequestFragments = {"opencode", "open code"},
            .cardSymbol = "cube.fill",
            .capabilities = codingAgent(noPickerSessionModes, {"default", "auto"}, FastMode::unsupported,
                                        Forking::supported, NewSessionID::unsupported, {}),
            .permissionNames = {"Default", "Plan", "Accept edits", "Auto-approve", "Bypass permissions"},
            .offersChatView = true,
            .launchFlags = &openCodeLaunch(),
            .promptCycleRecovery = Recovery::styleVerifiedEmptyComposer,
            .mayTakePromptUnseen = true,
            .sessionsListing = {"session", "list", "--format", "json", "--max-count", "20"},
            .modelsListing = {"models"},
            .models = {.listing = AgentModelListing::openCode,
                       .listingArguments = {"models"},
                       .builtIn = kOpenCodeModels},
            .updateSubcommand = "upgrade",
            .chatProtocolFlags = &openCodeChatProtocol(),
        },
        {
            .kind = AgentKind::cursor,
            .rawValue = "cursor",
            .displayName = "Cursor (Composer)",
            .executable = "cursor-agent",
            .tint = {0.92, 0.55, 0.75, 1},
            .plannerLine = "cursor = Cursor's Composer command-line coding agent",
            .spokenAliases = {"cursor", "cursor agent", "cursor composer", "cursor (composer)"},
            .cardRequestFragments = {"cursor"},
            .cardSymbol = "square.and.pencil",
            .capabilities =
                codingAgent(allSessionModes, {"default", "plan", "auto", "unrestricted"}, FastMode::supported,
                            Forking::unsupported, NewSessionID::unsupported, threeEffortLevels),
            .effortLevels = threeEffortLevels,
            .permissionNames = {"Default", "Plan", "Accept edits", "Auto-review", "Force"},
            .offersChatView = true,
            .launchFlags = &cursorLaunch(),
            .mayTakePromptUnseen = true,
            .showsEmptyComposerWhileWorking = true,
            .modelsListing = {"models"},
            .models = {.listing = AgentModelListing::cursor,
                       .listingArguments = {"--list-models"},
                       .builtIn = kCursorModels},
            .updateSubcommand = "update",
        },
        {
            .kind = AgentKind::grok,
            .rawValue = "grok",
            .displayName = "Grok Build",
            .executable = "grok",
            .tint = {0.86, 0.88, 0.92, 1},
            .plannerLine = "grok = xAI's Grok Build command-line coding agent",
            .spokenAliases = {"grok", "grok build", "xai grok", "spacex ai grok"},
            .cardRequestFragments = {"grok"},
            .cardSymbol = "xmark.diamond.fill",
            .capabilities = codingAgent(noPickerSessionModes, allPermissionModes, FastMode::unsupported,
                                        Forking::supported, NewSessionID::supported, threeEffortLevels),
            .effortLevels = threeEffortLevels,
            .permissionNames = kUsualPermissionNames,
            .offersChatView = true,
            .launchFlags = &grokLaunch(),
            .promptCycleRecovery = Recovery::readyDecision,
            .mayTakePromptUnseen = true,
            .sessionsListing = {"sessions", "list", "--limit", "20"},
            .modelsListing = {"models"},
            .models = {.listing = AgentModelListing::grok, .listingArguments = {"models"}, .builtIn = kGrokModels},
            .updateSubcommand = "update",
            .chatProtocolFlags = &grokChatProtocol(),
        },
    }};
}

const std::array<AgentProfile, 7>& profiles() {
    static const std::array<AgentProfile, 7> table = [] {
        std::array<AgentProfile, 7> built = makeProfiles();
        // The table is indexed by kind: each row must stand at its kind's place.
        for (std::size_t index = 0; index < built.size(); ++index) Q_ASSERT(std::size_t(built[index].kind) == index);
        return built;
    }();
    return table;
}

}  // namespace

const AgentProfile& agentProfile(AgentKind kind) {
    const auto& table = profiles();
    const auto index = std::size_t(kind);
    return index < table.size() ? table[index] : table[0];
}

std::span<const AgentProfile> agentProfiles() { return profiles(); }

}  // namespace qm
