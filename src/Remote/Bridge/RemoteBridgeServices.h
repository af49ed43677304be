#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"

namespace qm {

class AgentChatManager;
class AppState;
class CanvasStore;
class Clock;
class TerminalManager;
class TerminalTaskRegistry;
class VoiceSession;
class WorkspaceStore;

// What the bridge reads and steers of the application, handed over by the service
// container; every reference outlives the bridge.
struct RemoteBridgeServices {
    AppState& state;
    TerminalManager& terminals;
    AgentChatManager& chats;
    CanvasStore& canvas;
    WorkspaceStore& workspaces;
    TerminalTaskRegistry& terminalTasks;
    VoiceSession& voice;
    Clock& clock;
    // The application support folder; uploads go into its "RemoteUploads".
    QString supportDirectory;
    // The user's home folder, where the agents keep their conversation logs.
    QString homeDirectory;
    // "dev" in a build tree.
    QString appVersion;
    // The user's Gemini key, read each time a voice message is transcribed.
    std::function<std::optional<QString>()> geminiApiKey;
    // Where the Gemini REST API is reached.
    GenerativeLanguageEndpoint geminiEndpoint;
};

}  // namespace qm
