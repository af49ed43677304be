#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;

// Listing folders, reading, trashing, copying, moving, renaming and opening files, downloads and recent files. Main
// thread.
class FileTools {
public:
    static constexpr qint64 listingLimit = 40;
    static constexpr qint64 readByteLimit = 2'000'000;
    static constexpr qsizetype readCharacterLimit = 4'000;
    static constexpr qsizetype recentFilesLimit = 15;

    // Extensions of files that launch code or install something when opened.
    static const QSet<QString>& riskyLaunchExtensions();

    // `toolkit` outlives these tools.
    explicit FileTools(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    // A leading "~" or "~/" from `home`; anything else as it is.
    static QString expandedPath(const QString& path, const QString& home);
    // The home folder as "~".
    static QString abbreviatedPath(const QString& path, const QString& home);
    // True when opening the file would run code or an installer rather than show a
    // document: a listed extension, or an executable file without one.
    static bool isRiskyToLaunch(const QString& path);
    // File text made fit to hand the model: control and bidirectional characters
    // removed (line feeds and tabs stay), cut to the read limit with a marker.
    static QString textForModel(const QString& text);

    QCoro::Task<QJsonObject> listFolder(QJsonObject args);
    QCoro::Task<QJsonObject> readFile(QJsonObject args);
    QCoro::Task<QJsonObject> trashFile(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> fileManage(QJsonObject args, EffectCancellationTokenPtr token);
    QJsonObject openFile(const QJsonObject& args, const EffectCancellationTokenPtr& token);
    QCoro::Task<QJsonObject> latestDownload(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> recentFiles(QJsonObject args);

private:
    QString home() const;
    QString downloadsFolder() const;
    QString recentlyUsedBookmarks() const;

    DesktopToolkit& m_toolkit;
};

}  // namespace qm
