#include <QTemporaryDir>

#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Stores/MemoryStore.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

// One non-interactive run that may read but not change anything and uses no tools.
// The question is a single argument that cannot be read as an option.
QStringList reasoningArguments(AgentKind engine, const QString& question) {
    if (engine == AgentKind::codex) {
        return {"exec", "--sandbox", "read-only", "--skip-git-repo-check", "--color", "never", question};
    }
    return {"--print",
            "--output-format",
            "text",
            "--permission-mode",
            "plan",
            "--disallowedTools",
            "Bash,Edit,Write,NotebookEdit,WebFetch,WebSearch,Task",
            question};
}

QJsonObject reasoningUnavailable() {
    return {{"error", "Deep reasoning needs Claude Code or Codex installed."},
            {"status", "failed"},
            {"verified", true},
            {"failure_code", "deep_reasoning_unavailable"}};
}

}  // namespace

QCoro::Task<QJsonObject> ToolRouter::deepReasoning(QJsonObject args, EffectCancellationTokenPtr token) {
    const QPointer<ToolRouter> self(this);
    const QJsonValue promptValue = args.value(QLatin1String("prompt"));
    const QString prompt = promptValue.isString() ? promptValue.toString().trimmed() : QString();
    if (prompt.isEmpty()) co_return ToolResults::failed(QStringLiteral("What should I think through?"));

    QList<AgentKind> engines{AgentKind::claude, AgentKind::codex};
    if (const QJsonValue agent = args.value(QLatin1String("agent")); agent.isString()) {
        const QString wanted = agent.toString().trimmed().toLower();
        if (wanted == QLatin1String("claude"))
            engines = {AgentKind::claude};
        else if (wanted == QLatin1String("codex"))
            engines = {AgentKind::codex};
        else if (!wanted.isEmpty())
            co_return ToolResults::failed(QStringLiteral("Deep reasoning runs Claude or Codex."));
    }
    std::optional<AgentKind> engine;
    std::optional<QString> program;
    for (const AgentKind candidate : engines) {
        if (!m_services.resolveBinary) break;
        auto resolving = m_services.resolveBinary(candidate);
        program = co_await resolving;
        if (!self) co_return ToolResults::handlerFailed();
        if (program && !program->isEmpty()) {
            engine = candidate;
            break;
        }
    }
    if (!engine) co_return reasoningUnavailable();

    // An empty private folder: the run sees no project files.
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        co_return ToolResults::failed(QStringLiteral("Deep reasoning could not prepare its folder."));
    const QString question = QStringLiteral("Question: ") + prompt;
    std::optional<QCoro::Task<BoundedProcessRunner::Result>> running;
    if (!token->performIfActive([&] {
            running.emplace(BoundedProcessRunner::run(*program, reasoningArguments(*engine, question),
                                                      deepReasoningTimeoutSeconds, deepReasoningMaximumBytes,
                                                      sandbox.path(), {}, std::nullopt, token));
        })) {
        co_return ToolResults::cancelledBeforeLocalCommit();
    }
    const BoundedProcessRunner::Result run = co_await *running;
    if (run.cancelled) {
        co_return QJsonObject{
            {"error", "The reasoning run was cancelled."}, {"status", "cancelled"}, {"verified", true}};
    }
    const QString answer = run.standardOutput.trimmed();
    if (run.launchError || run.timedOut || run.terminationStatus != 0 || answer.isEmpty()) {
        co_return ToolResults::failed(run.timedOut ? QStringLiteral("The reasoning run took too long and was stopped.")
                                                   : QStringLiteral("The reasoning run ended without an answer."));
    }
    co_return ToolResults::succeeded(true, {{"answer", answer.left(deepReasoningAnswerLimit)},
                                            {"reasoner", displayName(*engine)},
                                            {"note", ToolResults::outsideAnswerNote}});
}

QJsonObject ToolRouter::remember(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    const QJsonValue value = args.value(QLatin1String("note"));
    const QString note = value.isString() ? value.toString().trimmed() : QString();
    if (note.isEmpty()) return ToolResults::failed(QStringLiteral("What should I remember?"));
    if (note.size() > MemoryStore::noteMaxCharacters) {
        return ToolResults::failed(
            QStringLiteral("That note is too long to remember (%1 characters; a note can have at most %2). Nothing "
                           "was saved. Ask the user for a shorter note.")
                .arg(note.size())
                .arg(MemoryStore::noteMaxCharacters));
    }
    if (!m_services.memory) return ToolResults::notAvailable();
    const auto saved = token->performIfActiveReturning([&] { return m_services.memory->remember(note); });
    if (!saved) return ToolResults::cancelledBeforeLocalCommit();
    if (!*saved) {
        return {{"error", "The note could not be saved."},
                {"status", "failed"},
                {"verified", true},
                {"effect_committed", false}};
    }
    return ToolResults::succeeded(true, {{"effect_committed", true}, {"remembered", note}});
}

// --- Registration ------------------------------------------------------------------------------

namespace {

QCoro::Task<QJsonObject> readyToolResult(QJsonObject result) { co_return result; }

}  // namespace

void ToolRouter::registerOwnHandlers() {
    using Token = EffectCancellationTokenPtr;
    // Each handler reads the stores it needs; without them the tool stays unavailable.
    const auto now = [this](ToolName name, std::function<QJsonObject(const QJsonObject&, const Token&)> run) {
        setHandler(name, [run](QJsonObject args, ToolExecutionContext, Token token) {
            return readyToolResult(run(args, token));
        });
    };
    if (m_services.canvas && m_services.terminals) {
        now(ToolName::canvasState, [this](const QJsonObject&, const Token&) { return canvasState(); });
        now(ToolName::listTerminals, [this](const QJsonObject&, const Token&) { return listTerminals(); });
        now(ToolName::focusTerminal, [this](const QJsonObject& a, const Token& t) { return focusTerminal(a, t); });
        now(ToolName::closeAllTerminals,
            [this](const QJsonObject& a, const Token& t) { return closeAllTerminals(a, t); });
        now(ToolName::makeCanvasPrimary,
            [this](const QJsonObject& a, const Token& t) { return makeCanvasPrimary(a, t); });
        now(ToolName::setCanvasLayout, [this](const QJsonObject& a, const Token& t) { return setCanvasLayout(a, t); });
        now(ToolName::fitCanvas, [this](const QJsonObject&, const Token& t) { return fitCanvas(t); });
        now(ToolName::drawAnnotation, [this](const QJsonObject& a, const Token& t) { return drawAnnotation(a, t); });
        now(ToolName::clearDrawings, [this](const QJsonObject&, const Token& t) { return clearDrawings(t); });
        now(ToolName::closeNode, [this](const QJsonObject& a, const Token& t) { return closeNode(a, t); });
    }
    now(ToolName::terminalAgentCapabilities,
        [this](const QJsonObject& a, const Token&) { return terminalAgentCapabilities(a); });
    if (m_services.canvas && m_services.workspaces) {
        now(ToolName::listWorkspaces, [this](const QJsonObject&, const Token&) { return listWorkspaces(); });
        now(ToolName::renameWorkspace, [this](const QJsonObject& a, const Token& t) { return renameWorkspace(a, t); });
        now(ToolName::showWorkspaces, [this](const QJsonObject&, const Token& t) { return showWorkspaces(t); });
        setHandler(ToolName::createWorkspace, [this](QJsonObject args, ToolExecutionContext, Token token) {
            return createWorkspace(std::move(args), std::move(token));
        });
        setHandler(ToolName::switchWorkspace, [this](QJsonObject args, ToolExecutionContext context, Token token) {
            return switchWorkspace(std::move(args), std::move(context), std::move(token));
        });
        setHandler(ToolName::deleteWorkspace, [this](QJsonObject args, ToolExecutionContext, Token token) {
            return deleteWorkspace(std::move(args), std::move(token));
        });
    }
    setHandler(ToolName::deepReasoning, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return deepReasoning(std::move(args), std::move(token));
    });
    if (m_services.memory)
        now(ToolName::remember, [this](const QJsonObject& a, const Token& t) { return remember(a, t); });
}

}  // namespace qm
