#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Platform/ApplicationCatalog.h"
#include "Platform/RunningApplications.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;
struct ToolkitServices;

// One installed application that fits a spoken request, with how well it fits.
struct AppCandidate {
    InstalledApplication application;
    QString normalized;
    int score = 0;
};

// Which running application a spoken name means.
struct ApplicationMatch {
    enum class Kind { matched, ambiguous, noMatch };
    Kind kind = Kind::noMatch;
    // One when matched; the equally good ones (two or more) when ambiguous.
    QList<RunningApplication> applications;
};

// Opening applications by name, quitting, hiding and showing them, and the list of running applications. Main thread.
class ApplicationTools {
public:
    // `toolkit` outlives these tools.
    explicit ApplicationTools(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    // open_app: the installed application that best fits "name", started and seen
    // running as a process of that entry.
    QCoro::Task<QJsonObject> openApp(QJsonObject args, EffectCancellationTokenPtr token);
    // Runs `observe`; when it failed because the named application is not running,
    // opens it and observes once more.
    QCoro::Task<QJsonObject> observeLaunchingIfNeeded(std::optional<QString> appName, EffectCancellationTokenPtr token,
                                                      std::function<QCoro::Task<QJsonObject>()> observe);
    // quit, force_quit, hide, show (activate, unhide), each read back.
    QCoro::Task<QJsonObject> appAction(QString action, QString name, EffectCancellationTokenPtr token);
    // {"running": names, "frontmost": name}.
    QJsonObject listRunningApps();

    // --- Matching, shared with window management ---
    static ApplicationMatch matchingApp(const ToolkitServices& desktop, const QString& request);
    // Applications with a window of their own; background processes never count.
    static QList<RunningApplication> regularApplications(const ToolkitServices& desktop);
    static QString canonicalAppLabel(const std::optional<QString>& requestedName,
                                     const std::optional<RunningApplication>& application);
    static QString ambiguityMessage(const QString& request, const QList<RunningApplication>& candidates);
    // Case and diacritics folded, words of letters and numbers joined by single spaces.
    static QString normalizedName(const QString& name);

    // The installed applications that fit the request, one per normalised name, best
    // first; none when the token was cancelled on the way.
    static std::optional<std::vector<AppCandidate>> rankedCandidates(const QList<InstalledApplication>& installed,
                                                                     const QString& request,
                                                                     const EffectCancellationTokenPtr& token = {});

private:
    DesktopToolkit& m_toolkit;
};

}  // namespace qm
