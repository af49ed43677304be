#pragma once

#include <QStringList>

namespace qm {

struct ComputerUseMCPServer;

// How one agent's program is told each launch setting; a row of the agent's
// profile, read by the launch configuration. Plain data; any thread.
namespace AgentLaunch {

// What an agent's program does with one requested choice: the words that say it,
// or, when it has none, the feature named in the refusal.
struct Choice {
    QStringList words;
    const char* missing = nullptr;
};

inline Choice refused(const char* feature) { return Choice{{}, feature}; }

// The words that open a saved conversation; for exact, the words before its selector.
struct ConversationWords {
    Choice latest;
    Choice picker;
    Choice exact;
};

enum class ForkStyle {
    refused,          // refused once every other setting is written
    flagAfterChoice,  // a flag right after the conversation choice
    trailingFlag,     // a flag at the very end
    ownWords,         // the conversation choice has forked words of its own
};

// Where effort or fast mode goes: refused, a flag and the value, a config
// override ("key=value" after the flag, the value quoted), or, both together,
// inside the model value as bracketed parameters.
enum class SettingStyle { refused, flag, configValue, inModel };

struct SettingFlags {
    SettingStyle style = SettingStyle::refused;
    const char* flag = nullptr;
    const char* configKey = nullptr;
    const char* missing = nullptr;  // refused
};

struct PermissionWords {
    Choice plan;
    Choice edits;
    Choice auto_;
    Choice unrestricted;
};

// Words are written in one order for every agent: leading words, session name,
// conversation choice (after every flag instead when it is a subcommand), model,
// effort, fast mode, permission profile, computer-use server, trailing fork flag.
// The first setting the agent cannot express is the one reported, checked in that
// order too, except that a refused fast mode is reported after the permission
// profile and a refused fork after everything else.
struct Flags {
    QStringList leading;
    const char* sessionNameFlag = nullptr;
    // Presets a new conversation's identifier; without it a preset is ignored.
    const char* newSessionIdFlag = nullptr;
    ConversationWords resumed;
    // The conversation choice is a subcommand, so it follows every flag.
    bool choiceIsSubcommand = false;
    ForkStyle fork = ForkStyle::refused;
    const char* forkFlag = nullptr;
    ConversationWords forked;  // ForkStyle::ownWords
    const char* modelFlag = "--model";
    SettingFlags effort;
    // An effort level the effort flag cannot take.
    const char* refusedEffortLevel = nullptr;
    SettingFlags fast;
    // The values of a fast-mode config override.
    const char* fastOn = nullptr;
    const char* fastOff = nullptr;
    PermissionWords permissions;
    // Null when the agent is not given the server.
    QStringList (*computerUse)(const ComputerUseMCPServer&) = nullptr;
};

// How the program is started to hold a chat over the chat protocol: leading words, model,
// effort, permission profile, trailing words, in that order. A setting without a flag, or a
// permission profile without words, is left to the protocol or the program's default.
struct ChatProtocolFlags {
    QStringList leading;
    const char* modelFlag = nullptr;
    const char* effortFlag = nullptr;
    QStringList plan;
    QStringList edits;
    QStringList unrestricted;
    QStringList trailing;
};

}  // namespace AgentLaunch
}  // namespace qm
