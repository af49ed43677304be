#include "Foundation/Runtime/ApplicationLog.h"

#include <cstdio>
#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace qm::ApplicationLog {

namespace {

// Past this a start keeps the file before as ".1" and begins a new one.
constexpr qint64 kRotateBytes = 8 * 1024 * 1024;

QMutex mutex;
QFile* file = nullptr;
QtMessageHandler previous = nullptr;

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

// Qt's browser engine module, as it loads, says that some of its value types cannot be
// QML types: a note on the library's build, nothing a user can act on. While Qt Quick
// draws with software the engine finds no OpenGL to share and says so as its first page
// opens; it then composes pages in software, and they show.
bool isLibraryNote(const QString& message) {
    if (message.trimmed() == QLatin1String("No suitable graphics backend found")) return true;
    return message.startsWith(QLatin1String("QWebEngine")) &&
           message.endsWith(QLatin1String(
               " is neither a QObject, nor default- and copy-constructible. You should not use it as a QML type."));
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        const QMutexLocker lock(&mutex);
        if (file) {
            const QString category = context.category ? QString::fromUtf8(context.category) : QString();
            // One write a line: a second instance appending to the same file cannot split it.
            file->write((line(type, category, message, QDateTime::currentDateTimeUtc()) + u'\n').toUtf8());
            file->flush();
        }
    }
    // The terminal hears what the user should see; the rest is in the file.
    if (type == QtFatalMsg || type == QtCriticalMsg || (type == QtWarningMsg && !isLibraryNote(message))) {
        if (previous) {
            previous(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
        }
    }
}

}  // namespace

QString defaultPath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/Quillmere/quillmere.log"));
}

QString line(QtMsgType type, const QString& category, const QString& message, const QDateTime& time) {
    QString text = time.toUTC().toString(Qt::ISODateWithMs) + u' ' + QLatin1String(levelName(type)) + u' ';
    if (!category.isEmpty() && category != u"default") text += category + QStringLiteral(": ");
    return text + message;
}

std::optional<QString> install(const QString& path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return std::nullopt;
    QFile::setPermissions(info.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (info.exists() && info.size() > kRotateBytes) {
        const QString kept = path + QStringLiteral(".1");
        QFile::remove(kept);
        QFile::rename(path, kept);
    }
    auto opened = std::make_unique<QFile>(path);
    if (!opened->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return std::nullopt;
    opened->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        const QMutexLocker lock(&mutex);
        delete file;
        file = opened.release();
    }
    const QtMessageHandler before = qInstallMessageHandler(handle);
    if (before != handle) previous = before;
    return path;
}

}  // namespace qm::ApplicationLog
