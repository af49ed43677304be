#include "Orchestrator/Tools/ToolRouter.h"

#include <cmath>
#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QVariant>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Media/MprisSpotifyPlayer.h"
#include "Orchestrator/Media/SpotifyTools.h"
#include "Orchestrator/TerminalTools/AgentInstallOffers.h"
#include "Orchestrator/TerminalTools/AgentWorkStatusTool.h"
#include "Orchestrator/TerminalTools/TerminalAgentConfigurationTool.h"
#include "Orchestrator/TerminalTools/TerminalAgentInstallTools.h"
#include "Orchestrator/TerminalTools/TerminalCardTools.h"
#include "Orchestrator/TerminalTools/TerminalConversationTools.h"
#include "Orchestrator/TerminalTools/TerminalCreationTools.h"
#include "Orchestrator/TerminalTools/TerminalInspectionTools.h"
#include "Orchestrator/TerminalTools/TerminalPromptTools.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Tools/CanvasTools.h"
#include "Orchestrator/Tools/ReasoningTools.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Orchestrator/Tools/WorkspaceTools.h"
#include "Platform/WindowServer.h"

QM_LOGGING_CATEGORY(lcToolRouter, "tool-router")

namespace qm {

namespace {

std::optional<QString> routerText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> routerFlag(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

// An integral JSON number; 12.5 and text are not.
std::optional<qint64> routerInteger(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int) return variant.toLongLong();
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 9.0e15) return std::nullopt;
    return qint64(number);
}

}  // namespace

ToolRouter::ToolRouter(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    for (const ToolRow& row : toolRows()) {
        if (!row.has(ToolTrait::registered)) continue;
        m_unavailable.set(std::size_t(row.name));
        m_handlers[std::size_t(row.name)] = [](QJsonObject, ToolExecutionContext,
                                               EffectCancellationTokenPtr) -> QCoro::Task<QJsonObject> {
            co_return ToolResults::notAvailable();
        };
    }
    // Each set of tools installs only what its stores allow; the rest stay unavailable.
    m_canvasTools = std::make_unique<CanvasTools>(m_services);
    m_canvasTools->install(*this);
    m_workspaceTools = std::make_unique<WorkspaceTools>(m_services);
    m_workspaceTools->install(*this);
    m_reasoningTools = std::make_unique<ReasoningTools>(m_services);
    m_reasoningTools->install(*this);
    m_terminalPromptTools = std::make_unique<TerminalPromptTools>(m_services);
    m_terminalPromptTools->install(*this);
    m_terminalCardTools = std::make_unique<TerminalCardTools>(m_services);
    m_terminalCardTools->install(*this);
    m_terminalConversationTools = std::make_unique<TerminalConversationTools>(m_services, *m_terminalCardTools, *this);
    m_terminalConversationTools->install(*this);
    m_terminalAgentConfigurationTool =
        std::make_unique<TerminalAgentConfigurationTool>(m_services, *m_terminalCardTools);
    m_terminalAgentConfigurationTool->install(*this);
    TerminalInspectionTools::install(*this);
    m_installOffers = std::make_unique<AgentInstallOffers>();
    m_terminalCreationTools = std::make_unique<TerminalCreationTools>(m_services, *m_installOffers, *this);
    m_terminalCreationTools->install(*this);
    m_terminalAgentInstallTools = std::make_unique<TerminalAgentInstallTools>(m_services, *this);
    m_terminalAgentInstallTools->install(*this);
    m_agentWorkStatusTool = std::make_unique<AgentWorkStatusTool>(m_services);
    m_agentWorkStatusTool->install(*this);
    m_toolkit = std::make_unique<DesktopToolkit>(m_services, *this);
    m_toolkit->install();
    const ToolkitServices& desktop = m_services.toolkit;
    SpotifyTools::Services spotify;
    spotify.flow.desktop = {.accessibility = desktop.accessibility,
                            .events = desktop.events,
                            .running = desktop.running,
                            .windows = desktop.windows,
                            .timing = SpotifyTiming::of(m_services.clock ? *m_services.clock : Clock::system()),
                            .identity = {}};
    spotify.flow.applications = desktop.applications;
    if (desktop.mediaPlayers) spotify.flow.player = std::make_shared<MprisSpotifyPlayer>(desktop.mediaPlayers);
    spotify.flow.clock = m_services.clock;
    spotify.memory = m_services.memory;
    m_spotifyTools = std::make_unique<SpotifyTools>(std::move(spotify));
    m_spotifyTools->install(*this);
}

TerminalAgentInstaller::Host ToolRouter::installerHost() const {
    return m_services.installerHost ? m_services.installerHost() : TerminalAgentInstaller::Host::system();
}

ToolRouter::~ToolRouter() = default;

namespace {

QCoro::Task<QJsonObject> readyToolResult(QJsonObject result) { co_return result; }

}  // namespace

ToolRouter::Handler ToolRouter::immediate(ImmediateHandler run) {
    return [run = std::move(run)](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
        return readyToolResult(run(args, token));
    };
}

void ToolRouter::setHandler(ToolName name, Handler handler) {
    m_unavailable.reset(std::size_t(name));
    m_handlers[std::size_t(name)] = std::move(handler);
}

QStringList ToolRouter::unavailableTools() const {
    QStringList names;
    for (const ToolRow& row : toolRows()) {
        if (m_unavailable.test(std::size_t(row.name))) names.append(wireName(row.name));
    }
    names.sort();
    return names;
}

ToolRouter::Handler ToolRouter::handler(ToolName name) const { return m_handlers[std::size_t(name)]; }

QCoro::Task<QJsonObject> ToolRouter::route(QString name, QJsonObject args, ToolExecutionContext context,
                                           EffectCancellationTokenPtr cancellationToken) {
    if (!cancellationToken) cancellationToken = std::make_shared<EffectCancellationToken>();
    if (cancellationToken->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const auto tool = toolName(name);
    if (!tool) co_return ToolResults::unregisteredTool(name);
    QJsonObject result = co_await route(*tool, std::move(args), std::move(context), std::move(cancellationToken));
    co_return result;
}

// Not a coroutine: the bindings are written before the call starts, so no reference outlives it.
QCoro::Task<QJsonObject> ToolRouter::route(ToolName tool, QJsonObject args, const GateBindings& bindings,
                                           ToolExecutionContext context, EffectCancellationTokenPtr cancellationToken) {
    GateBindingsJson::writeHandlerFacing(args, bindings);
    return route(tool, std::move(args), std::move(context), std::move(cancellationToken));
}

QCoro::Task<QJsonObject> ToolRouter::route(ToolName tool, QJsonObject args, ToolExecutionContext context,
                                           EffectCancellationTokenPtr cancellationToken) {
    if (!cancellationToken) cancellationToken = std::make_shared<EffectCancellationToken>();
    if (cancellationToken->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    try {
        auto running = dispatch(tool, std::move(args), std::move(context), cancellationToken);
        QJsonObject result = co_await running;
        co_return result;
    } catch (const std::exception&) {
        qCWarning(lcToolRouter, "event=handler_threw tool=%s kind=std_exception", qUtf8Printable(wireName(tool)));
    } catch (...) {
        qCWarning(lcToolRouter, "event=handler_threw tool=%s kind=unknown", qUtf8Printable(wireName(tool)));
    }
    co_return ToolResults::handlerFailed();
}

QCoro::Task<QJsonObject> ToolRouter::dispatch(ToolName tool, QJsonObject args, ToolExecutionContext context,
                                              EffectCancellationTokenPtr token) {
    const QPointer<ToolRouter> self(this);
    switch (toolRow(tool).route) {
    case ToolRouteRule::computerDriver: {
        auto driving = routeComputerDriver(std::move(args), std::move(context), token);
        QJsonObject result = co_await driving;
        co_return result;
    }
    // Nothing reaches open_url but rerouting; the canvas browser opens it.
    case ToolRouteRule::openInBrowser: tool = ToolName::openBrowser; break;
    default: break;
    }
    const ToolRow& row = toolRow(tool);
    if (row.has(ToolTrait::accessibilityGated)) {
        if (auto blocked = accessibilityBlocker()) co_return *blocked;
    }
    switch (row.route) {
    case ToolRouteRule::returnEmbargoCheck:
        if (args.contains(GateKeys::kKeyboardWindow)) {
            if (auto held = returnEmbargoRefusal(args, context)) co_return *held;
        }
        break;
    // A submission sends the draft that is there; no text rides along.
    case ToolRouteRule::draftSubmission: args.remove(QLatin1String("text")); break;
    default: break;
    }

    auto prepared = withArgumentDefaults(tool, args);
    if (!prepared) co_return prepared.error();

    const Handler run = handler(tool);
    if (!run) co_return ToolResults::unregisteredTool(wireName(tool));
    const QJsonObject delivered = *prepared;
    auto running = run(delivered, context, token);
    QJsonObject result = co_await running;
    if (self && row.route == ToolRouteRule::returnEmbargoRecord) {
        self->recordExternalInsertReturnEmbargoIfNeeded(delivered, result, context);
    }
    co_return result;
}

QCoro::Task<QJsonObject> ToolRouter::routeComputerDriver(QJsonObject args, ToolExecutionContext context,
                                                         EffectCancellationTokenPtr token) {
    if (auto blocked = accessibilityBlocker()) co_return *blocked;
    if (!m_services.computerControlEnabled || !m_services.computerControlEnabled()) {
        co_return ToolResults::computerControlDisabled();
    }
    const QJsonObject call = DriverToolVocabulary::canonicalDriverCall(args);
    const QString tool = call.value(QLatin1String("tool")).toString();
    const QJsonObject arguments =
        DriverToolVocabulary::decodedArguments(call.value(QLatin1String("arguments"))).value_or(QJsonObject());
    if (const auto process = DriverToolVocabulary::scopedLoopProcess(tool, arguments)) {
        const std::optional<QString> app =
            m_services.regularApplicationName ? m_services.regularApplicationName(*process) : std::nullopt;
        if (app && !app->isEmpty()) {
            const Handler list = handler(ToolName::listScreenElements);
            auto listing = list(QJsonObject{{"name", *app}}, context, token);
            QJsonObject result = co_await listing;
            result.insert("redirected_from_driver_tool", tool);
            result.insert("note", ToolResults::driverRedirectNote);
            // The listing read the window; the driver's own input never ran, so neither a success
            // nor a receipt of this call may stand for it.
            if (result.value("status") == QJsonValue(QStringLiteral("succeeded")))
                result.insert("status", QStringLiteral("cancelled"));
            result.insert("failure_code", QStringLiteral("driver_input_redirected"));
            result.insert("effect_committed", false);
            co_return result;
        }
    }
    const Handler drive = handler(ToolName::computerDriver);
    auto driving = drive(call, context, token);
    QJsonObject result = co_await driving;
    co_return result;
}

std::optional<QJsonObject> ToolRouter::accessibilityBlocker() {
    if (m_services.accessibilityTrusted && m_services.accessibilityTrusted()) return std::nullopt;
    if (m_services.errors) {
        m_services.errors->post(Toast::make(ToastStyle::warning, QStringLiteral("Accessibility permission needed"),
                                            QStringLiteral("Run Quillmere in an X11 session or GNOME on Wayland "
                                                           "so it can act in other apps.")),
                                std::chrono::seconds(8));
    }
    return ToolResults::accessibilityPermissionMissing();
}

// --- Return embargo ---------------------------------------------------------------------

QString ToolRouter::normalizedIntentKey(const QString& intent) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return intent.toLower().split(whiteSpace, Qt::SkipEmptyParts).join(u' ');
}

bool ToolRouter::keyComboIncludesReturn(const QString& keys) {
    const auto chord = ComputerControlPolicy::canonicalShortcut(keys);
    return chord && chord->key == QLatin1String("return");
}

void ToolRouter::recordExternalInsertReturnEmbargoIfNeeded(const QJsonObject& args, const QJsonObject& receipt,
                                                           const ToolExecutionContext& context) {
    const auto text = routerText(args, QLatin1String("text"));
    if (!text || text->isEmpty()) return;
    if (routerFlag(args, QLatin1String("submit")) != std::optional(false)) return;
    if (receipt.contains(QLatin1String("error")) &&
        routerFlag(receipt, QLatin1String("partial_changes_possible")) != std::optional(true)) {
        return;
    }
    if (routerText(receipt, QLatin1String("status")).value_or(QString()).toLower() == QLatin1String("cancelled")) {
        return;
    }
    if (!m_services.clock) return;
    m_embargo = ExternalInsertReturnEmbargo{normalizedIntentKey(context.userIntent), m_services.clock->uptime()};
}

std::optional<QJsonObject> ToolRouter::returnEmbargoRefusal(const QJsonObject& args,
                                                            const ToolExecutionContext& context) const {
    if (!m_embargo || !m_services.clock) return std::nullopt;
    if (context.hasFinalGeminiSemanticEnvelope()) return std::nullopt;
    if (!keyComboIncludesReturn(routerText(args, QLatin1String("keys")).value_or(QString()))) return std::nullopt;
    if (m_services.clock->uptime() - m_embargo->at >= returnEmbargoWindow) return std::nullopt;
    if (normalizedIntentKey(context.userIntent) != m_embargo->intentKey) return std::nullopt;
    return ToolResults::returnEmbargoHeld();
}

// --- Argument rules ------------------------------------------------------------------------

TerminalComposerRequirement ToolRouter::terminalComposerRequirement(ToolName name, const QJsonObject& args) {
    switch (name) {
    case ToolName::appendTerminalPrompt: return TerminalComposerRequirement::draft;
    case ToolName::submitTerminalPrompt:
        return routerFlag(args, GateKeys::kTerminalAuthoredDraftSubmit).value_or(false)
                   ? TerminalComposerRequirement::authoredDraftSubmit
                   : TerminalComposerRequirement::draft;
    default: break;
    }
    if (const auto agent = routerText(args, GateKeys::kTerminalAgent)) {
        return *agent == QLatin1String("shell") ? TerminalComposerRequirement::empty
                                                : TerminalComposerRequirement::liveAgentInput;
    }
    return routerFlag(args, GateKeys::kLocalTerminalImmediateLiveAgentInput).value_or(false)
               ? TerminalComposerRequirement::liveAgentInput
               : TerminalComposerRequirement::empty;
}

std::expected<QJsonObject, QJsonObject> ToolRouter::withArgumentDefaults(ToolName name, const QJsonObject& args) {
    if (toolRow(name).route != ToolRouteRule::argumentDefaults) return args;
    QJsonObject prepared = args;
    const auto setText = [&](QLatin1String key, const QString& fallback) {
        prepared.insert(key, routerText(args, key).value_or(fallback));
    };
    const auto setOptionalText = [&](QLatin1String key) {
        if (const auto value = routerText(args, key))
            prepared.insert(key, *value);
        else
            prepared.remove(key);
    };
    const auto setInteger = [&](QLatin1String key, qint64 fallback) {
        prepared.insert(key, routerInteger(args, key).value_or(fallback));
    };
    const auto setBool = [&](QLatin1String key, bool fallback) {
        prepared.insert(key, routerFlag(args, key).value_or(fallback));
    };
    const auto missing = [](const QString& message) { return std::unexpected(QJsonObject{{"error", message}}); };

    switch (name) {
    case ToolName::searchFiles: {
        setText(QLatin1String("query"), QString());
        setOptionalText(QLatin1String("kind"));
        setOptionalText(QLatin1String("path"));
        setText(QLatin1String("search_mode"), QStringLiteral("name"));
        setInteger(QLatin1String("offset"), 0);
        setInteger(QLatin1String("limit"), 20);
        setOptionalText(QLatin1String("modified_after"));
        setOptionalText(QLatin1String("modified_before"));
        setBool(QLatin1String("filesystem_fallback"), false);
        break;
    }
    case ToolName::listFolder: {
        if (!ToolSurface::boundFilesystemEntry(args, BoundFilesystemEntry::Kind::directory)) {
            return missing(QStringLiteral("The folder's bound filesystem identity is missing."));
        }
        break;
    }
    case ToolName::readFile: {
        if (!ToolSurface::boundFilesystemEntry(args, BoundFilesystemEntry::Kind::regularFile)) {
            return missing(QStringLiteral("The file's bound filesystem identity is missing."));
        }
        break;
    }
    case ToolName::trashFile: {
        if (!routerText(args, QLatin1String("path"))) return missing(QStringLiteral("Which file should I trash?"));
        break;
    }
    case ToolName::fileManage: {
        const auto action = routerText(args, QLatin1String("action"));
        if (!action || !routerText(args, QLatin1String("path"))) {
            return missing(QStringLiteral("I need the action and the path."));
        }
        prepared.insert("action", action->toLower());
        setOptionalText(QLatin1String("destination"));
        break;
    }
    case ToolName::openFile: {
        if (!routerText(args, QLatin1String("path"))) return missing(QStringLiteral("Which file?"));
        setBool(QLatin1String("reveal"), false);
        break;
    }
    case ToolName::latestDownload: {
        setBool(QLatin1String("open"), false);
        break;
    }
    case ToolName::recentFiles: {
        setInteger(QLatin1String("hours"), 24);
        break;
    }
    case ToolName::externalBrowser: {
        prepared.insert("action", routerText(args, QLatin1String("action")).value_or(QString()).toLower());
        setOptionalText(QLatin1String("url"));
        setOptionalText(QLatin1String("match"));
        setOptionalText(QLatin1String("browser"));
        break;
    }
    default: break;
    }
    return prepared;
}

// --- Workspace folder --------------------------------------------------------------------------

std::optional<QString> ToolRouter::availableActiveWorkspaceFolder() const {
    if (!m_services.workspaces) return std::nullopt;
    const auto active = m_services.workspaces->activeWorkspace();
    if (!active) return std::nullopt;
    const QFileInfo folder(active->folderPath);
    if (!folder.exists() || !folder.isDir()) return std::nullopt;
    return active->folderPath;
}

QString ToolRouter::abbreviatedFolder(const QString& folder) const {
    const QString home =
        QDir::cleanPath(m_services.homeDirectory.isEmpty() ? QDir::homePath() : m_services.homeDirectory);
    const QString clean = QDir::cleanPath(folder);
    if (home.isEmpty() || home == QLatin1String("/")) return clean;
    if (clean == home) return QStringLiteral("~");
    if (clean.startsWith(home + u'/')) return u'~' + clean.mid(home.size());
    return clean;
}

// --- Waiting for a window ------------------------------------------------------------------------

QCoro::Task<void> waitForFirstOnScreenWindow(WindowServer& windows, Clock& clock, qint64 processIdentifier,
                                             Nanoseconds timeout, std::stop_token stop) {
    constexpr Nanoseconds step = std::chrono::milliseconds(100);
    Nanoseconds waited{0};
    while (true) {
        if (const auto list = windows.windows()) {
            for (const DesktopWindow& window : *list) {
                if (window.onScreen && window.layer == 0 && window.ownerPid == processIdentifier) co_return;
            }
        }
        if (waited >= timeout) co_return;
        auto sleeping = clock.sleep(step, stop);
        co_await sleeping;
        waited += step;
    }
}

}  // namespace qm
