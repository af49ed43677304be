#pragma once

#include <sys/types.h>

#include <array>
#include <bitset>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/ScreenTools/ScreenToolServices.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Terminal/Sessions/Delivery/TerminalInjectionComposerRequirement.h"

namespace qm {

class AgentConversationCatalog;
class AgentInstallOffers;
class AgentWorkStatusTool;
class SpotifyTools;
class CanvasStore;
class CanvasTools;
class ErrorCenter;
class DesktopToolkit;
class MemoryStore;
class ReasoningTools;
struct GateBindings;
class TerminalAgentConfigurationTool;
class TerminalAgentInstallTools;
class TerminalCardTools;
class TerminalConversationTools;
class TerminalCreationTools;
class TerminalManager;
class TerminalPromptTools;
class TerminalTaskRegistry;
class WorkspaceStore;
class WorkspaceTools;

// What a terminal delivery needs of the agent's input box before it types: the
// requirement the session's injection checks.
using TerminalComposerRequirement = TerminalInjectionComposerRequirement;

// Runs the handler of one internal tool call that passed the gate, on the main thread,
// under the call's effect cancellation token. It never throws: a handler that fails
// unexpectedly gives a failed, possibly partial result. It applies the rules that
// belong to the road rather than to one handler (the Accessibility blocker, the raw
// driver's redirect, the Return embargo, argument defaults of the file tools) and
// installs the canvas, workspace, reasoning, memory, terminal prompt and agent
// inspection tool sets, which it owns.
// Tools whose subsystems this build lacks answer that they are not available,
// never that they succeeded.
class ToolRouter : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<QCoro::Task<QJsonObject>(QJsonObject args, ToolExecutionContext context,
                                                           EffectCancellationTokenPtr cancellationToken)>;
    // A handler that answers without waiting; `immediate` makes it a Handler.
    using ImmediateHandler = std::function<QJsonObject(const QJsonObject& args, const EffectCancellationTokenPtr&)>;

    // What the router reaches of the rest of the application; the container fills it.
    // Pointers outlive the router.
    struct Services {
        Clock* clock = nullptr;
        CanvasStore* canvas = nullptr;
        WorkspaceStore* workspaces = nullptr;
        TerminalManager* terminals = nullptr;
        // The tasks delivered to or observed in terminals; none before the registry exists.
        std::function<TerminalTaskRegistry*()> terminalTasks;
        MemoryStore* memory = nullptr;
        ErrorCenter* errors = nullptr;
        // The world-state digest with the full canvas list.
        std::function<QJsonObject()> worldSnapshot;
        // Whether the application may control other applications' interfaces.
        std::function<bool()> accessibilityTrusted;
        std::function<bool()> computerControlEnabled;
        // The name of a running, regular application with that process id; none otherwise.
        std::function<std::optional<QString>(pid_t)> regularApplicationName;
        // The folder picker; none when the user cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> chooseFolder;
        // The installed program of a coding agent; none when it is not installed.
        std::function<QCoro::Task<std::optional<QString>>(AgentKind)> resolveBinary;
        // The agents' saved conversations and model lists.
        AgentConversationCatalog* catalog = nullptr;
        QString homeDirectory;
        // Where the agent installer looks and what it runs; empty is this computer's.
        std::function<TerminalAgentInstaller::Host()> installerHost;
        // The desktop and system the toolkit acts on.
        ToolkitServices toolkit;
        // The screen, captures and the voice frame the screen tools use; the orchestrator
        // installs those tools.
        ScreenToolServices screen;
    };

    // The one embargo on Return after text was typed without it.
    struct ExternalInsertReturnEmbargo {
        QString intentKey;
        Nanoseconds at{};
    };

    static constexpr Nanoseconds returnEmbargoWindow = std::chrono::seconds(90);

    explicit ToolRouter(Services services, QObject* parent = nullptr);
    ~ToolRouter() override;

    // Runs the internal tool's handler; a cancelled token before its commit gives
    // `ToolResults::cancelledBeforeLocalCommit()`. A tool without a handler is answered
    // as unregistered.
    QCoro::Task<QJsonObject> route(ToolName name, QJsonObject args, ToolExecutionContext context,
                                   EffectCancellationTokenPtr cancellationToken);
    // As above for a call the gate bound: the handler's arguments carry the bindings it
    // checks, written here and nowhere before.
    QCoro::Task<QJsonObject> route(ToolName name, QJsonObject args, const GateBindings& bindings,
                                   ToolExecutionContext context, EffectCancellationTokenPtr cancellationToken);
    // As above for a name as text: one that is no tool is answered as unregistered.
    QCoro::Task<QJsonObject> route(QString name, QJsonObject args, ToolExecutionContext context,
                                   EffectCancellationTokenPtr cancellationToken);

    // Installs the handler of a tool whose subsystem provides it, replacing the
    // "not available" one.
    void setHandler(ToolName name, Handler handler);
    static Handler immediate(ImmediateHandler run);
    // The tools whose handler is the "not available" one.
    QStringList unavailableTools() const;

    // Accessibility: none when trusted, else the permission result (and a toast).
    std::optional<QJsonObject> accessibilityBlocker();

    const std::optional<ExternalInsertReturnEmbargo>& externalInsertReturnEmbargo() const { return m_embargo; }
    void recordExternalInsertReturnEmbargoIfNeeded(const QJsonObject& args, const QJsonObject& receipt,
                                                   const ToolExecutionContext& context);
    void clearExternalInsertReturnEmbargo() { m_embargo.reset(); }

    // The active workspace's folder while it exists as a directory.
    std::optional<QString> availableActiveWorkspaceFolder() const;
    // The folder with the home folder written as "~", as the habits of opened agents show it.
    QString abbreviatedFolder(const QString& folder) const;

    // The conversation tools' record of what was listed; none without the catalog.
    const TerminalConversationTools* terminalConversationTools() const { return m_terminalConversationTools.get(); }
    const TerminalAgentConfigurationTool* terminalAgentConfigurationTool() const {
        return m_terminalAgentConfigurationTool.get();
    }
    // The card-opening tools: the batch check of several creations prepares each with them.
    TerminalCreationTools& terminalCreationTools() const { return *m_terminalCreationTools; }
    // The install offers made to the user; the gate binds and consumes them.
    AgentInstallOffers& installOffers() const { return *m_installOffers; }
    // The installer host the tools use: the container's, else this computer's.
    TerminalAgentInstaller::Host installerHost() const;
    // The terminal sessions and agent programs; none before the terminals exist.
    TerminalManager* terminals() const { return m_services.terminals; }
    // The computer's applications, windows, keys, shell, files, system and timers.
    DesktopToolkit& toolkit() const { return *m_toolkit; }

    // Lower-cased, split at white space, joined with single spaces.
    static QString normalizedIntentKey(const QString& intent);
    // The keys form a chord whose key is Return; text that is no chord is not.
    static bool keyComboIncludesReturn(const QString& keys);
    // What a terminal delivery requires of the input box, from the bound arguments.
    static TerminalComposerRequirement terminalComposerRequirement(ToolName name, const QJsonObject& args);
    // The file and browser arguments with their defaults, or the reply for a missing
    // one. Other tools come back unchanged.
    static std::expected<QJsonObject, QJsonObject> withArgumentDefaults(ToolName name, const QJsonObject& args);

private:
    QCoro::Task<QJsonObject> dispatch(ToolName tool, QJsonObject args, ToolExecutionContext context,
                                      EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> routeComputerDriver(QJsonObject args, ToolExecutionContext context,
                                                 EffectCancellationTokenPtr token);
    std::optional<QJsonObject> returnEmbargoRefusal(const QJsonObject& args, const ToolExecutionContext& context) const;
    Handler handler(ToolName name) const;

    Services m_services;
    // By `ToolName`; retry_terminal_delivery has none, the gate binds or refuses it.
    std::array<Handler, toolNameCount> m_handlers;
    std::bitset<toolNameCount> m_unavailable;
    std::optional<ExternalInsertReturnEmbargo> m_embargo;
    std::unique_ptr<CanvasTools> m_canvasTools;
    std::unique_ptr<WorkspaceTools> m_workspaceTools;
    std::unique_ptr<ReasoningTools> m_reasoningTools;
    std::unique_ptr<TerminalPromptTools> m_terminalPromptTools;
    std::unique_ptr<TerminalCardTools> m_terminalCardTools;
    std::unique_ptr<TerminalConversationTools> m_terminalConversationTools;
    std::unique_ptr<TerminalAgentConfigurationTool> m_terminalAgentConfigurationTool;
    std::unique_ptr<AgentInstallOffers> m_installOffers;
    std::unique_ptr<TerminalCreationTools> m_terminalCreationTools;
    std::unique_ptr<TerminalAgentInstallTools> m_terminalAgentInstallTools;
    std::unique_ptr<AgentWorkStatusTool> m_agentWorkStatusTool;
    std::unique_ptr<SpotifyTools> m_spotifyTools;
    std::unique_ptr<DesktopToolkit> m_toolkit;
};

// Returns as soon as the process shows an ordinary on-screen window, checking every
// 0.1 s until the timeout has been waited (0: one look). A sleep cut short still
// counts whole. The caller learns nothing of whether a window appeared.
class WindowServer;
QCoro::Task<void> waitForFirstOnScreenWindow(WindowServer& windows, Clock& clock, qint64 processIdentifier,
                                             Nanoseconds timeout, std::stop_token stop = {});

}  // namespace qm
