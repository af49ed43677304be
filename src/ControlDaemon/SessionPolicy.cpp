#include "ControlDaemon/SessionPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <yaml-cpp/yaml.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace qm::ControlDaemon {
namespace {

// A policy file is a few hundred bytes; anything far larger is not one.
constexpr qsizetype kPolicyFileLimit = 256 * 1024;

// Tools that read nothing of any application: they need no app in the session.
const QSet<QString>& toolsWithoutApplication() {
    static const QSet<QString> tools{"check_permissions", "get_screen_size", "get_cursor_position",
                                     "get_agent_cursor_state"};
    return tools;
}

QString policyApplicationKey(QString id) {
    id = id.trimmed().toLower();
    if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
    return id;
}

QString policyScalar(const YAML::Node& node) { return QString::fromStdString(node.as<std::string>()); }

std::expected<QByteArray, QString> readPolicyFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(QStringLiteral("the session policy cannot be opened: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status {};
    const auto fail = [fd](const QString& reason) {
        ::close(fd);
        return std::unexpected(reason);
    };
    if (::fstat(fd, &status) != 0) return fail(QStringLiteral("the session policy cannot be read"));
    if (!S_ISREG(status.st_mode)) return fail(QStringLiteral("the session policy is not a regular file"));
    if (status.st_uid != ::geteuid()) return fail(QStringLiteral("the session policy belongs to another user"));
    if ((status.st_mode & 07777) != 0600) return fail(QStringLiteral("the session policy must have mode 0600"));
    if (status.st_size > kPolicyFileLimit) return fail(QStringLiteral("the session policy is too large"));
    QByteArray text(qsizetype(status.st_size), '\0');
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, size_t(text.size() - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail(QStringLiteral("the session policy cannot be read"));
        done += got;
    }
    ::close(fd);
    return text;
}

// Each reader throws YAML exceptions for values of the wrong kind; parse() turns them
// into a reason.
QStringList policyTools(const YAML::Node& root) {
    const YAML::Node allow = root["allow"];
    if (!allow) return {};
    if (!allow.IsMap()) throw std::runtime_error("\"allow\" is not a mapping");
    const YAML::Node list = allow["tools"];
    if (!list) return {};
    if (!list.IsSequence()) throw std::runtime_error("\"allow.tools\" is not a list");
    QStringList names;
    for (const YAML::Node& tool : list) {
        if (!tool.IsScalar()) throw std::runtime_error("\"allow.tools\" holds something that is not a name");
        names.append(policyScalar(tool).trimmed());
    }
    return names;
}

QStringList policyApplications(const YAML::Node& resources) {
    const YAML::Node apps = resources["apps"];
    if (!apps) return {};
    if (!apps.IsSequence()) throw std::runtime_error("\"resources.apps\" is not a list");
    QStringList ids;
    for (const YAML::Node& app : apps) {
        if (!app.IsMap() || !app["bundle_id"] || !app["bundle_id"].IsScalar())
            throw std::runtime_error("an app in \"resources.apps\" has no bundle_id");
        const QString id = policyScalar(app["bundle_id"]).trimmed();
        if (id.isEmpty()) throw std::runtime_error("an app in \"resources.apps\" has an empty bundle_id");
        // Only whole apps are scoped; a narrower window rule cannot be enforced here.
        if (app["windows"] && policyScalar(app["windows"]) != u"all")
            throw std::runtime_error("only \"windows: all\" is supported");
        ids.append(id);
    }
    return ids;
}

QList<SessionPolicy::WriteFolder> policyWriteFolders(const YAML::Node& resources) {
    const YAML::Node files = resources["files"];
    if (!files) return {};
    if (!files.IsMap()) throw std::runtime_error("\"resources.files\" is not a mapping");
    const YAML::Node write = files["write"];
    if (!write) return {};
    if (!write.IsSequence()) throw std::runtime_error("\"resources.files.write\" is not a list");
    QList<SessionPolicy::WriteFolder> folders;
    for (const YAML::Node& entry : write) {
        if (!entry.IsMap() || !entry["dir"] || !entry["dir"].IsScalar())
            throw std::runtime_error("a folder in \"resources.files.write\" has no dir");
        SessionPolicy::WriteFolder folder{policyScalar(entry["dir"]), false};
        if (!folder.path.startsWith(u'/') || folder.path.split(u'/').contains(QStringLiteral("..")))
            throw std::runtime_error("a folder in \"resources.files.write\" is not an absolute path");
        if (entry["recursive"]) folder.recursive = entry["recursive"].as<bool>();
        folders.append(folder);
    }
    return folders;
}

bool policyDisplayAllowed(const YAML::Node& resources) {
    const YAML::Node desktop = resources["desktop"];
    if (!desktop) return false;
    if (!desktop.IsMap()) throw std::runtime_error("\"resources.desktop\" is not a mapping");
    return desktop["display"] && desktop["display"].as<bool>();
}

std::optional<Nanoseconds> policyLimit(const YAML::Node& root, const char* key) {
    const YAML::Node value = root[key];
    if (!value) return std::nullopt;
    if (!value.IsScalar()) throw std::runtime_error(std::string("\"") + key + "\" is not a duration");
    const auto parsed = SessionPolicy::duration(policyScalar(value));
    if (!parsed) throw std::runtime_error(std::string("\"") + key + "\" is not a duration like \"20m\"");
    return parsed;
}

}  // namespace

std::expected<SessionPolicy, QString> SessionPolicy::load(const QString& path) {
    const auto text = readPolicyFile(path);
    if (!text) return std::unexpected(text.error());
    return parse(*text);
}

std::expected<SessionPolicy, QString> SessionPolicy::parse(const QByteArray& text) {
    SessionPolicy policy;
    try {
        const YAML::Node root = YAML::Load(text.toStdString());
        if (!root.IsMap()) return std::unexpected(QStringLiteral("the session policy is not a YAML mapping"));
        if (!root["version"] || root["version"].as<int>() != 2)
            return std::unexpected(QStringLiteral("the session policy is not version 2"));
        if (!root["mode"] || policyScalar(root["mode"]) != u"bounded")
            return std::unexpected(QStringLiteral("the session policy's mode is not \"bounded\""));
        policy.m_expiresAfter = policyLimit(root, "expires_after");
        policy.m_idleTimeout = policyLimit(root, "idle_timeout");
        policy.m_tools = policyTools(root);
        if (const YAML::Node resources = root["resources"]) {
            if (!resources.IsMap()) return std::unexpected(QStringLiteral("\"resources\" is not a mapping"));
            policy.m_applications = policyApplications(resources);
            policy.m_writeFolders = policyWriteFolders(resources);
            policy.m_display = policyDisplayAllowed(resources);
        }
    } catch (const std::exception& error) {
        QString reason = QString::fromUtf8(error.what()).simplified();
        return std::unexpected(QStringLiteral("the session policy is not valid: %1").arg(reason));
    }
    return policy;
}

std::optional<Nanoseconds> SessionPolicy::duration(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.size() < 2) return std::nullopt;
    const QChar unit = trimmed.back();
    const QStringView digits = QStringView(trimmed).chopped(1);
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool number = false;
    const qint64 count = digits.toLongLong(&number);
    // A week is far beyond any session; the bound also keeps the product in range.
    if (!number || count <= 0 || count > 7 * 24 * 3600) return std::nullopt;
    using namespace std::chrono;
    if (unit == u's') return duration_cast<Nanoseconds>(seconds(count));
    if (unit == u'm') return duration_cast<Nanoseconds>(minutes(count));
    if (unit == u'h') return duration_cast<Nanoseconds>(hours(count));
    return std::nullopt;
}

std::optional<SessionRefusal> SessionPolicy::refusal(const QString& tool, const CallTarget& target) const {
    if (!m_tools.contains(tool))
        return SessionRefusal{"tool_not_allowed", QStringLiteral("%1 is not allowed in this session.").arg(tool)};
    if (const auto refused = applicationRefusal(tool, target)) return refused;
    if (target.wholeDisplay && !m_display)
        return SessionRefusal{"display_not_allowed", QStringLiteral("This session may not read the whole display.")};
    for (const QString& file : target.writtenFiles) {
        if (!mayWrite(file))
            return SessionRefusal{"file_not_allowed", QStringLiteral("This session may not write that file.")};
    }
    return std::nullopt;
}

std::optional<SessionRefusal> SessionPolicy::applicationRefusal(const QString& tool, const CallTarget& target) const {
    const SessionRefusal notAllowed{"app_not_allowed", QStringLiteral("This session may not control that app.")};
    if (target.pid) {
        if (!target.applicationId || !admitsApplication(*target.applicationId)) return notAllowed;
    }
    if (target.namedApplication && !admitsApplication(*target.namedApplication)) return notAllowed;
    if (!target.pid && !target.namedApplication && !toolsWithoutApplication().contains(tool))
        return SessionRefusal{"app_required",
                              QStringLiteral("Desktop-wide listing is not available: pass an app's pid.")};
    return std::nullopt;
}

bool SessionPolicy::admitsApplication(const QString& applicationId) const {
    const QString id = policyApplicationKey(applicationId);
    if (id.isEmpty()) return false;
    for (const QString& allowed : m_applications) {
        if (policyApplicationKey(allowed) == id) return true;
    }
    return false;
}

// Directly inside a write folder (or below it, for a recursive one), judged on the
// folders as they really are, so a link cannot lead the write elsewhere.
bool SessionPolicy::mayWrite(const QString& file) const {
    if (!file.startsWith(u'/')) return false;
    const QStringList parts = file.split(u'/');
    if (parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")) || parts.last().isEmpty())
        return false;
    struct stat status {};
    if (::lstat(QFile::encodeName(file).constData(), &status) == 0 && !S_ISREG(status.st_mode)) return false;
    const QString parent = QFileInfo(QFileInfo(file).path()).canonicalFilePath();
    if (parent.isEmpty()) return false;
    for (const WriteFolder& folder : m_writeFolders) {
        const QString allowed = QFileInfo(folder.path).canonicalFilePath();
        if (allowed.isEmpty()) continue;
        if (parent == allowed) return true;
        if (folder.recursive && parent.startsWith(allowed + u'/')) return true;
    }
    return false;
}

}  // namespace qm::ControlDaemon
