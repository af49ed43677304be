#include "Platform/Linux/XdgApplicationCatalog.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include "Foundation/Text/DisplayText.h"

namespace qm {
namespace {

constexpr qint64 kMaximumEntryBytes = 64 * 1024;

// The file's bytes when it is a regular file no larger than the cap; a link is
// never followed.
std::optional<QByteArray> readCapped(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaximumEntryBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (got <= 0) break;
        total += got;
    }
    ::close(fd);
    bytes.truncate(total);
    return bytes;
}

// The string escapes of a value: \s \n \t \r \\ (others stay for the Exec quoting).
QString unescapedValue(const QString& value) {
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            result.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': result.append(u' '); break;
        case 'n': result.append(u'\n'); break;
        case 't': result.append(u'\t'); break;
        case 'r': result.append(u'\r'); break;
        case '\\': result.append(u'\\'); break;
        default: result.append(u'\\'); result.append(next);
        }
    }
    return result;
}

// The [Desktop Entry] group's unlocalised keys.
QHash<QString, QString> desktopEntryGroup(const QByteArray& bytes) {
    QHash<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (inGroup) break;
            inGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        if (key.contains(u'[') || keys.contains(key)) continue;
        keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

bool isTrue(const QString& value) { return value == u"true"; }

QString cleanName(const QString& text) { return DisplayText::withoutControlOrBidiCharacters(text).simplified(); }

}  // namespace

XdgApplicationCatalog::Environment XdgApplicationCatalog::Environment::fromProcess() {
    Environment environment;
    environment.dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (environment.dataHome.isEmpty()) environment.dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    environment.dataDirs = dirs.isEmpty()
                               ? QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}
                               : dirs.split(u':', Qt::SkipEmptyParts);
    return environment;
}

XdgApplicationCatalog::XdgApplicationCatalog(Environment environment) : m_environment(std::move(environment)) {}

std::optional<QStringList> XdgApplicationCatalog::splitExec(const QString& exec) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                current.append(exec.at(++i));
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument) arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == u'"')
            quoted = true;
        else
            current.append(c);
    }
    if (quoted) return std::nullopt;
    if (inArgument) arguments.append(current);
    return arguments;
}

std::expected<QStringList, DesktopError> XdgApplicationCatalog::commandLine(const QStringList& command,
                                                                            const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (argument.startsWith(u'-') || argument.contains(QChar(0)))
            return std::unexpected(DesktopError::invalidArgument);
    QStringList line;
    for (const QString& word : command) {
        if (word == u"%f" || word == u"%u") {
            if (!arguments.isEmpty()) line.append(arguments.first());
            continue;
        }
        if (word == u"%F" || word == u"%U") {
            line.append(arguments);
            continue;
        }
        // Other field codes (%i %c %k, deprecated ones) are dropped; "%%" is a percent sign.
        QString expanded;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word.at(i) != u'%') {
                expanded.append(word.at(i));
            } else if (i + 1 < word.size()) {
                if (word.at(++i) == u'%') expanded.append(u'%');
            }
        }
        if (!expanded.isEmpty() || word.isEmpty()) line.append(expanded);
    }
    if (line.isEmpty() || line.first().isEmpty() || line.first().startsWith(u'-'))
        return std::unexpected(DesktopError::invalidArgument);
    // A NUL would end the word early in the argument vector.
    for (const QString& word : std::as_const(line))
        if (word.contains(QChar(0))) return std::unexpected(DesktopError::invalidArgument);
    return line;
}

std::expected<QList<DesktopEntry>, DesktopError> XdgApplicationCatalog::entries() {
    QList<DesktopEntry> result;
    QSet<QString> seen;
    QStringList roots{m_environment.dataHome};
    roots.append(m_environment.dataDirs);
    for (qsizetype rootIndex = 0; rootIndex < roots.size(); ++rootIndex) {
        const QString& root = roots.at(rootIndex);
        if (root.isEmpty()) continue;
        // The user's folder is read first (its entries hide the system's) but ranks last.
        const int folderRank = rootIndex == 0 ? int(roots.size() - 1) : int(rootIndex - 1);
        const QString folder = QDir::cleanPath(root + QStringLiteral("/applications"));
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::System,
                        QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext()) paths.append(it.next());
        paths.sort();
        for (const QString& path : std::as_const(paths)) {
            // The id is the path below applications/ with "/" as "-".
            QString id = path.mid(folder.size() + 1);
            id.chop(8);
            id.replace(u'/', u'-');
            // An earlier folder's entry of the same id hides this one, even a hidden one.
            if (seen.contains(id)) continue;
            seen.insert(id);
            const auto bytes = readCapped(path);
            if (!bytes) continue;
            const QHash<QString, QString> keys = desktopEntryGroup(*bytes);
            if (keys.value(QStringLiteral("Type")) != u"Application") continue;
            if (isTrue(keys.value(QStringLiteral("Hidden"))) || isTrue(keys.value(QStringLiteral("NoDisplay"))))
                continue;
            const auto command = splitExec(unescapedValue(keys.value(QStringLiteral("Exec"))));
            if (!command || command->isEmpty()) continue;
            DesktopEntry entry;
            entry.application.id = id;
            entry.application.name = cleanName(unescapedValue(keys.value(QStringLiteral("Name"))));
            entry.application.genericName = cleanName(unescapedValue(keys.value(QStringLiteral("GenericName"))));
            entry.application.executable = command->first();
            entry.application.categories = keys.value(QStringLiteral("Categories")).split(u';', Qt::SkipEmptyParts);
            entry.application.folderRank = folderRank;
            entry.command = *command;
            entry.workingDirectory = unescapedValue(keys.value(QStringLiteral("Path")));
            if (entry.application.name.isEmpty()) entry.application.name = id;
            result.append(std::move(entry));
        }
    }
    return result;
}

std::expected<QList<InstalledApplication>, DesktopError> XdgApplicationCatalog::installedApplications() {
    auto found = entries();
    if (!found) return std::unexpected(found.error());
    QList<InstalledApplication> applications;
    for (const DesktopEntry& entry : std::as_const(*found)) applications.append(entry.application);
    return applications;
}

std::expected<qint64, DesktopError> XdgApplicationCatalog::launch(const QString& id, const QStringList& arguments,
                                                                  const QStringList& options) {
    // An option is one "--word" of the caller's: nothing in it may split or end it.
    for (const QString& option : options)
        if (!option.startsWith(u"--") || option.size() < 3 || option.contains(QChar(0)) || option.contains(u' '))
            return std::unexpected(DesktopError::invalidArgument);
    auto found = entries();
    if (!found) return std::unexpected(found.error());
    const auto entry = std::find_if(found->cbegin(), found->cend(),
                                    [&](const DesktopEntry& candidate) { return candidate.application.id == id; });
    if (entry == found->cend()) return std::unexpected(DesktopError::noSuchApplication);
    auto line = commandLine(entry->command, arguments);
    if (!line) return std::unexpected(line.error());
    QString program = line->takeFirst();
    for (qsizetype i = 0; i < options.size(); ++i) line->insert(i, options.at(i));
    if (!program.contains(u'/')) program = QStandardPaths::findExecutable(program);
    if (program.isEmpty()) return std::unexpected(DesktopError::launchFailed);
    qint64 pid = 0;
    QProcess process;
    process.setProgram(program);
    process.setArguments(*line);
    if (!entry->workingDirectory.isEmpty()) process.setWorkingDirectory(entry->workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached(&pid)) return std::unexpected(DesktopError::launchFailed);
    return pid;
}

}  // namespace qm
