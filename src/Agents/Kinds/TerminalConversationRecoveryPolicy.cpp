#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"

#include <cerrno>
#include <initializer_list>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "Agents/Kinds/AgentKind.h"

namespace qm::TerminalConversationRecoveryPolicy {
namespace {

// A session file is a few hundred bytes; anything far larger is not one.
constexpr qint64 maximumSessionFileBytes = 1 << 20;

std::optional<qint64> decimal(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

QString expandedTilde(const QString& path, const QString& home) {
    if (path == QLatin1String("~")) return home;
    if (path.startsWith(QLatin1String("~/"))) return home + path.mid(1);
    return path;
}

// Tilde expanded, cleaned, links resolved where the path exists.
QString normalizedDirectory(const QString& path, const QString& home) {
    const QString cleaned = QDir::cleanPath(expandedTilde(path, home));
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    return canonical.isEmpty() ? cleaned : canonical;
}

// A regular file read without following a final link or blocking on a fifo.
std::optional<QByteArray> readRegularFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumSessionFileBytes) {
        return std::nullopt;
    }
    QByteArray data = file.read(maximumSessionFileBytes + 1);
    if (data.size() > maximumSessionFileBytes) return std::nullopt;
    return data;
}

// 8-4-4-4-12 hexadecimal digits in either case, nothing around them.
bool isHyphenatedUuid(const QString& text) {
    if (text.size() != 36) return false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

void collectDescendants(qint64 parent, const QHash<qint64, QList<qint64>>& children, QSet<qint64>& seen,
                        QList<qint64>& out) {
    for (const qint64 child : children.value(parent)) {
        if (out.size() >= maximumDescendants) return;
        if (seen.contains(child)) continue;
        seen.insert(child);
        out.append(child);
        collectDescendants(child, children, seen, out);
    }
}

}  // namespace

std::optional<QString> resumeBlockReason(AgentKind agent, const QString& conversationID, const QString& home) {
    if (agent != AgentKind::codex || !isHyphenatedUuid(conversationID)) return std::nullopt;
    const QString path = QDir::cleanPath(home) + QStringLiteral("/.codex/thread-writer-locks/") +
                         conversationID.toLower() + QStringLiteral(".lock");
    // Non-blocking too, so a fifo in the lock's place cannot hang the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return QStringLiteral(
            "Quillmere could not check whether this conversation is already open. Check access to "
            "Codex's local history and try again.");
    }
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const int lockError = errno;
    if (locked == 0) ::flock(fd, LOCK_UN);
    ::close(fd);
    if (locked == 0) return std::nullopt;
    if (lockError == EWOULDBLOCK) {
        return QStringLiteral(
            "This conversation is open in another Codex window. Close it there before continuing "
            "here, or choose a different conversation.");
    }
    return QStringLiteral(
        "Quillmere could not check this conversation's ownership. Try again after closing its other Codex window.");
}

QList<qint64> descendantPIDs(qint64 processID, const QString& processTable) {
    QHash<qint64, QList<qint64>> children;
    for (const QStringView line : QStringView(processTable).split(u'\n')) {
        const QString simplified = line.toString().simplified();
        const auto fields = QStringView(simplified).split(u' ', Qt::SkipEmptyParts);
        if (fields.size() != 2) continue;
        const auto pid = decimal(fields[0]);
        const auto ppid = decimal(fields[1]);
        if (!pid || !ppid || *pid == *ppid) continue;
        children[*ppid].append(*pid);
    }
    QList<qint64> out;
    QSet<qint64> seen{processID};
    collectDescendants(processID, children, seen, out);
    return out;
}

std::optional<QString> ownedCodexConversation(const QString& openFileListing, qint64 processID, const QString& home) {
    const QString relative = QStringLiteral("/.codex/thread-writer-locks/");
    QStringList folders{QDir::cleanPath(home) + relative};
    // lsof names files by their resolved path.
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    if (!canonicalHome.isEmpty() && canonicalHome + relative != folders.first())
        folders.append(canonicalHome + relative);
    const QLatin1String suffix(".lock");

    std::optional<qint64> current;
    for (const QStringView line : QStringView(openFileListing).split(u'\n')) {
        if (line.startsWith(u'p')) {
            current = decimal(line.mid(1));
            continue;
        }
        if (current != processID || !line.startsWith(u'n')) continue;
        const QStringView name = line.mid(1);
        for (const QString& folder : folders) {
            if (!name.startsWith(folder) || !name.endsWith(suffix)) continue;
            const QStringView id = name.mid(folder.size(), name.size() - folder.size() - suffix.size());
            if (!id.isEmpty() && !id.contains(u'/')) return id.toString();
        }
    }
    return std::nullopt;
}

std::optional<QString> claudeLiveConversation(const QList<qint64>& processIDs, const QString& directory,
                                              const QString& home) {
    const QString folder = QDir::cleanPath(home) + QStringLiteral("/.claude/sessions/");
    const QString wanted = normalizedDirectory(directory, home);
    for (const qint64 pid : processIDs) {
        const auto data = readRegularFile(folder + QString::number(pid) + QStringLiteral(".json"));
        if (!data) continue;
        const QJsonObject object = QJsonDocument::fromJson(*data).object();
        const QJsonValue recordedPID = object.value(QLatin1String("pid"));
        if (!recordedPID.isUndefined() && !(recordedPID.isDouble() && recordedPID.toVariant().toLongLong() == pid &&
                                            recordedPID.toDouble() == double(pid))) {
            continue;
        }
        const QJsonValue cwd = object.value(QLatin1String("cwd"));
        if (!cwd.isString() || normalizedDirectory(cwd.toString(), home) != wanted) continue;
        const QJsonValue sessionID = object.value(QLatin1String("sessionId"));
        if (sessionID.isString() && !sessionID.toString().isEmpty()) return sessionID.toString();
    }
    return std::nullopt;
}

std::optional<QString> failedResumeMessage(const QString& output) {
    struct Rule {
        std::initializer_list<const char*> phrases;
        const char* sentence;
    };
    static const Rule rules[] = {
        {{"active writer"},
         "This conversation is open in another Codex window. Close it there before continuing here, or choose a "
         "different conversation."},
        {{"is archived", "failed to unarchive"},
         "Codex could not unarchive that conversation. Choose another conversation or start a new chat."},
        {{"cannot resume an unloaded multi-agent", "sub-agent through its parent"},
         "This is a child agent conversation. Reopen its parent conversation instead, or start a new chat here. "
         "Your saved conversation is unchanged."},
        // Gemini CLI says so when the folder holds no saved conversation at all: there was none to reopen.
        {{"no previous sessions found"},
         "The agent has no saved conversation in this folder to reopen. Start a new chat here."},
        {{"no conversation found", "session not found", "thread not found", "no saved session found",
          "no session found", "conversation not found", "no rollout found", "error resuming session"},
         "The agent could not find that saved conversation. Choose another conversation or start a new chat."},
    };
    const QString lowered = output.toLower();
    for (const Rule& rule : rules) {
        for (const char* phrase : rule.phrases)
            if (lowered.contains(QLatin1String(phrase))) return QString::fromLatin1(rule.sentence);
    }
    return std::nullopt;
}

QString unreadResumeFailure(std::optional<int> exitCode) {
    return QStringLiteral(
               "The agent stopped before it reopened that conversation (exit code %1). Retry, choose "
               "another conversation or start a new chat.")
        .arg(exitCode.value_or(0));
}

QStringList codexDayFolders(const QString& threadID, const QTimeZone& zone) {
    const QString digits = threadID.toLower().remove(u'-');
    if (digits.size() != 32 || digits.at(12) != u'7') return {};
    for (const QChar c : digits)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return {};
    bool ok = false;
    const qint64 milliseconds = digits.left(12).toLongLong(&ok, 16);
    if (!ok) return {};
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(milliseconds, zone.isValid() ? zone : QTimeZone::utc());
    QStringList folders;
    for (const int offset : {0, -1, 1}) {
        const QDate day = created.addDays(offset).date();
        if (!day.isValid()) continue;
        folders.append(QString::asprintf("%04d/%02d/%02d", day.year(), day.month(), day.day()));
    }
    return folders;
}

}  // namespace qm::TerminalConversationRecoveryPolicy
