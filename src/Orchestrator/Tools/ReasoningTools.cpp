#include "Orchestrator/Tools/ReasoningTools.h"

#include <QTemporaryDir>

#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Stores/MemoryStore.h"
#include "Orchestrator/Tools/ToolResults.h"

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

ReasoningTools::ReasoningTools(const ToolRouter::Services& services, QObject* parent)
    : QObject(parent), m_services(services) {}

QCoro::Task<QJsonObject> ReasoningTools::deepReasoning(QJsonObject args, EffectCancellationTokenPtr token) {
    const QPointer<ReasoningTools> self(this);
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

QJsonObject ReasoningTools::remember(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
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

void ReasoningTools::install(ToolRouter& router) {
    using Token = EffectCancellationTokenPtr;
    router.setHandler(ToolName::deepReasoning, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return deepReasoning(std::move(args), std::move(token));
    });
    if (m_services.memory) {
        router.setHandler(ToolName::remember, ToolRouter::immediate([this](const QJsonObject& a, const Token& t) {
                              return remember(a, t);
                          }));
    }
}

}  // namespace qm
