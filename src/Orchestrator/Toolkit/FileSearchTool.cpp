#include "Orchestrator/Toolkit/FileSearchTool.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

#include "Core/Execution/WorkerThread.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/FileSearchPolicy.h"
#include "Orchestrator/Toolkit/FileTools.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

namespace {

std::optional<QString> optionalText(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

}  // namespace

FileSearchTool::FileSearchTool(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

void FileSearchTool::install(ToolRouter& router) {
    router.setHandler(ToolName::searchFiles,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return searchFiles(std::move(args), std::move(token));
                      });
}

QCoro::Task<QJsonObject> FileSearchTool::searchFiles(QJsonObject args, EffectCancellationTokenPtr token) {
    const QPointer<DesktopToolkit> toolkit(&m_toolkit);
    const QString query = args.value(QLatin1String("query")).toString();
    const QString mode = args.value(QLatin1String("search_mode")).toString();
    if (query.trimmed().isEmpty() || (mode != QLatin1String("name") && mode != QLatin1String("content"))) {
        co_return QJsonObject{{"error", "Provide a search query and name or content mode."}};
    }

    const QString& configuredHome = m_toolkit.services().homeDirectory;
    const QString home = QDir::cleanPath(configuredHome.isEmpty() ? QDir::homePath() : configuredHome);
    const QString given = optionalText(args, QLatin1String("path")).value_or(home);
    const QString expanded = QFileInfo(FileTools::expandedPath(given, home)).absoluteFilePath();
    // A NUL would cut the path short where the system reads it.
    const QString root = expanded.contains(QChar(u'\0')) ? QString() : QFileInfo(expanded).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        co_return QJsonObject{{"error", "The requested search folder does not exist."},
                              {"scope", root.isEmpty() ? QDir::cleanPath(expanded) : root}};
    }

    const auto after = optionalText(args, QLatin1String("modified_after"));
    const auto before = optionalText(args, QLatin1String("modified_before"));
    const auto modifiedAfter = after ? FileSearchRequest::parseDate(*after) : std::nullopt;
    const auto modifiedBefore = before ? FileSearchRequest::parseDate(*before) : std::nullopt;
    if ((after && !modifiedAfter) || (before && !modifiedBefore) ||
        (modifiedAfter && modifiedBefore && *modifiedAfter > *modifiedBefore)) {
        co_return QJsonObject{{"error", "Use valid ISO 8601 modified_after/modified_before dates in ascending order."}};
    }

    FileSearchRequest request;
    request.query = query;
    request.root = root;
    request.mode = mode;
    request.kind = optionalText(args, QLatin1String("kind"));
    request.offset = std::max<qint64>(args.value(QLatin1String("offset")).toInteger(), 0);
    request.limit =
        std::clamp<qint64>(args.value(QLatin1String("limit")).toInteger(20), 1, FileSearchRequest::pageLimit);
    request.modifiedAfter = modifiedAfter;
    request.modifiedBefore = modifiedBefore;

    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    auto walking = WorkerThread::run<FileSearchRequest::Walk>([request, token] {
        return request.filesystemFallback(FileSearchRequest::walkEntryLimit, FileSearchRequest::walkBudgetSeconds,
                                          token);
    });
    const FileSearchRequest::Walk walk = co_await walking;
    if (!toolkit) co_return ToolResults::handlerFailed();
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();

    const FileSearchRequest::Page page = request.page(walk.paths);
    QJsonArray results;
    for (const QString& path : page.paths) results.append(FileTools::abbreviatedPath(path, home));
    co_return QJsonObject{
        {"results", results},
        {"scope", root},
        {"search_mode", mode},
        {"offset", request.offset},
        {"limit", request.limit},
        {"total_found", page.total},
        {"has_more", page.hasMore},
        {"next_offset", std::min(page.total, request.offset + qint64(page.paths.size()))},
        {"spotlight_succeeded", false},
        {"filesystem_fallback_used", true},
        {"spotlight_truncated", false},
        {"filesystem_entries_checked", walk.visited},
        {"coverage_complete", walk.complete},
        {"note", walk.complete ? completeNote : incompleteNote},
    };
}

}  // namespace qm
