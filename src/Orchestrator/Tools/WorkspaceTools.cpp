#include "Orchestrator/Tools/WorkspaceTools.h"

#include <QDir>
#include <QJsonArray>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceReferenceResolver.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

namespace {

std::optional<QString> workspaceToolText(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    if (!value.isString() || value.toString().trimmed().isEmpty()) return std::nullopt;
    return value.toString().trimmed();
}

bool meansActiveWorkspace(const QString& reference) {
    static const QSet<QString> words{"current", "active", "this", "this workspace"};
    return words.contains(reference.trimmed().toLower());
}

QJsonObject workspaceFailure(const WorkspaceStoreError& error) {
    return {{"error", describe(error)}, {"status", "failed"}, {"verified", false}};
}

QJsonArray workspaceWarnings(const QStringList& warnings) {
    QJsonArray array;
    for (const QString& warning : warnings) array.append(warning);
    return array;
}

QString workspaceNames(const QList<QuillmereWorkspace>& workspaces) {
    QStringList names;
    for (const auto& workspace : workspaces) names.append(workspace.name);
    return ToolResults::jsonList(names);
}

}  // namespace

WorkspaceTools::WorkspaceTools(const ToolRouter::Services& services, QObject* parent)
    : QObject(parent), m_services(services) {}

std::optional<QuillmereWorkspace> WorkspaceTools::referencedWorkspace(const QString& reference) const {
    if (meansActiveWorkspace(reference)) return m_services.workspaces->activeWorkspace();
    return WorkspaceReferenceResolver::resolveWhole(reference, m_services.workspaces->workspaces(), true);
}

QJsonObject WorkspaceTools::listWorkspaces() {
    const auto active = m_services.workspaces->activeWorkspace();
    return ToolResults::succeeded(true, {{"workspaces", m_services.workspaces->workspacePayload()},
                                         {"active_workspace", active ? QJsonValue(active->name) : QJsonValue()}});
}

QCoro::Task<QJsonObject> WorkspaceTools::createWorkspace(QJsonObject args, EffectCancellationTokenPtr token) {
    const QPointer<WorkspaceTools> self(this);
    std::optional<QString> folder = workspaceToolText(args, QLatin1String("folder"));
    if (folder) {
        if (*folder == QLatin1String("~"))
            folder = m_services.homeDirectory;
        else if (folder->startsWith(QLatin1String("~/")))
            folder = m_services.homeDirectory + folder->mid(1);
    } else {
        if (!m_services.chooseFolder) co_return ToolResults::failed(QStringLiteral("Which folder should it use?"));
        auto choosing = m_services.chooseFolder();
        folder = co_await choosing;
        if (!self) co_return ToolResults::cancelledBeforeLocalCommit();
        if (!folder) {
            co_return QJsonObject{{"error", "No folder was chosen, so no workspace was created."},
                                  {"status", "cancelled"},
                                  {"verified", true}};
        }
    }
    const std::optional<QString> name = workspaceToolText(args, QLatin1String("name"));
    std::optional<std::expected<QuillmereWorkspace, WorkspaceStoreError>> created;
    if (!token->performIfActive([&] { created = m_services.workspaces->create(*folder, name); })) {
        co_return ToolResults::cancelledBeforeLocalCommit();
    }
    if (!*created) co_return workspaceFailure(created->error());
    const QuillmereWorkspace workspace = created->value();
    auto showing = showWorkspace(workspace, std::make_shared<EffectCancellationToken>(),
                                 QJsonObject{{"folder", workspace.folderPath}, {"effect_committed", true}});
    QJsonObject result = co_await showing;
    co_return result;
}

QCoro::Task<QJsonObject> WorkspaceTools::switchWorkspace(QJsonObject args, ToolExecutionContext context,
                                                         EffectCancellationTokenPtr token) {
    WorkspaceStore& workspaces = *m_services.workspaces;
    const QString reference = workspaceToolText(args, QLatin1String("workspace")).value_or(QString());
    std::optional<QuillmereWorkspace> target =
        meansActiveWorkspace(reference)
            ? workspaces.activeWorkspace()
            : WorkspaceReferenceResolver::resolveSwitchTarget(reference, context.userIntent, workspaces.workspaces(),
                                                              workspaces.activeWorkspaceID());
    if (!target) {
        co_return ToolResults::failed(QStringLiteral("Which workspace should I switch to? Workspaces: ") +
                                      workspaceNames(workspaces.workspaces()) + QStringLiteral("."));
    }
    auto showing = showWorkspace(*target, std::move(token), {});
    QJsonObject result = co_await showing;
    co_return result;
}

// Shows the workspace; the caller's keys join a successful result.
QCoro::Task<QJsonObject> WorkspaceTools::showWorkspace(QuillmereWorkspace target, EffectCancellationTokenPtr token,
                                                       QJsonObject extra) {
    const QPointer<WorkspaceTools> self(this);
    using SwitchResult = std::expected<CanvasStore::WorkspaceSwitchOutcome, WorkspaceStoreError>;
    std::optional<QCoro::Task<SwitchResult>> switching;
    if (!token->performIfActive([&] { switching.emplace(m_services.canvas->switchWorkspace(target.id)); })) {
        co_return ToolResults::cancelledBeforeLocalCommit();
    }
    const SwitchResult outcome = co_await *switching;
    if (!self) co_return ToolResults::handlerFailed();
    if (!outcome) co_return workspaceFailure(outcome.error());
    if (!outcome->switched) {
        co_return QJsonObject{{"error", "Another workspace switch is still running."},
                              {"status", "failed"},
                              {"verified", true},
                              {"effect_committed", false}};
    }
    extra.insert("workspace", target.name);
    extra.insert("reopen_warnings", workspaceWarnings(outcome->warnings));
    co_return ToolResults::succeeded(m_services.workspaces->activeWorkspaceID() == target.id, extra);
}

QJsonObject WorkspaceTools::renameWorkspace(const QJsonObject& args, const EffectCancellationTokenPtr& token) {
    WorkspaceStore& workspaces = *m_services.workspaces;
    const auto reference = workspaceToolText(args, QLatin1String("workspace"));
    const auto target = reference ? referencedWorkspace(*reference) : workspaces.activeWorkspace();
    if (!target) {
        return ToolResults::failed(QStringLiteral("Which workspace should I rename? Workspaces: ") +
                                   workspaceNames(workspaces.workspaces()) + QStringLiteral("."));
    }
    const auto name = workspaceToolText(args, QLatin1String("name"));
    if (!name) return ToolResults::failed(QStringLiteral("What should the workspace be called?"));
    std::optional<std::expected<QuillmereWorkspace, WorkspaceStoreError>> renamed;
    if (!token->performIfActive([&] { renamed = workspaces.rename(target->id, *name); })) {
        return ToolResults::cancelledBeforeLocalCommit();
    }
    if (!*renamed) return workspaceFailure(renamed->error());
    const auto stored = workspaces.workspace(target->id);
    return ToolResults::succeeded(stored && stored->name == (*renamed)->name,
                                  {{"workspace", (*renamed)->name}, {"previous_name", target->name}});
}

QCoro::Task<QJsonObject> WorkspaceTools::deleteWorkspace(QJsonObject args, EffectCancellationTokenPtr token) {
    const QPointer<WorkspaceTools> self(this);
    WorkspaceStore& workspaces = *m_services.workspaces;
    const auto reference = workspaceToolText(args, QLatin1String("workspace"));
    // Removing a workspace is never guessed: it must be named.
    if (!reference) {
        co_return QJsonObject{
            {"error", "Which workspace should I remove?"}, {"status", "needs_user"}, {"verified", true}};
    }
    const auto target = referencedWorkspace(*reference);
    if (!target) {
        co_return ToolResults::failed(QStringLiteral("Which workspace should I remove? Workspaces: ") +
                                      workspaceNames(workspaces.workspaces()) + QStringLiteral("."));
    }
    using DeleteResult = std::expected<QStringList, WorkspaceStoreError>;
    std::optional<QCoro::Task<DeleteResult>> deleting;
    if (!token->performIfActive([&] { deleting.emplace(m_services.canvas->deleteWorkspace(target->id)); })) {
        co_return ToolResults::cancelledBeforeLocalCommit();
    }
    const DeleteResult outcome = co_await *deleting;
    if (!self) co_return ToolResults::handlerFailed();
    if (!outcome) co_return workspaceFailure(outcome.error());
    const auto active = m_services.workspaces->activeWorkspace();
    co_return ToolResults::succeeded(!m_services.workspaces->workspace(target->id).has_value(),
                                     {{"deleted_workspace", target->name},
                                      {"workspace", active ? QJsonValue(active->name) : QJsonValue()},
                                      {"reopen_warnings", workspaceWarnings(*outcome)},
                                      {"effect_committed", true}});
}

QJsonObject WorkspaceTools::showWorkspaces(const EffectCancellationTokenPtr& token) {
    if (!token->performIfActive([&] { m_services.workspaces->setShowingGallery(true); })) {
        return ToolResults::cancelledBeforeLocalCommit();
    }
    return ToolResults::succeeded(m_services.workspaces->isShowingGallery());
}

void WorkspaceTools::install(ToolRouter& router) {
    if (!m_services.canvas || !m_services.workspaces) return;
    using Token = EffectCancellationTokenPtr;
    router.setHandler(ToolName::listWorkspaces,
                      ToolRouter::immediate([this](const QJsonObject&, const Token&) { return listWorkspaces(); }));
    router.setHandler(ToolName::renameWorkspace, ToolRouter::immediate([this](const QJsonObject& a, const Token& t) {
                          return renameWorkspace(a, t);
                      }));
    router.setHandler(ToolName::showWorkspaces,
                      ToolRouter::immediate([this](const QJsonObject&, const Token& t) { return showWorkspaces(t); }));
    router.setHandler(ToolName::createWorkspace, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return createWorkspace(std::move(args), std::move(token));
    });
    router.setHandler(ToolName::switchWorkspace, [this](QJsonObject args, ToolExecutionContext context, Token token) {
        return switchWorkspace(std::move(args), std::move(context), std::move(token));
    });
    router.setHandler(ToolName::deleteWorkspace, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return deleteWorkspace(std::move(args), std::move(token));
    });
}

}  // namespace qm
