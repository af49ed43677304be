#include "ControlDaemon/DaemonCommandLine.h"

#include <QHash>

namespace qm::ControlDaemon {
namespace {

using Words = QHash<QString, QString>;

struct OptionSet {
    QStringList flags;
    QStringList valued;
};

const OptionSet& serveOptions() {
    static const OptionSet options{
        {"--embedded", "--no-permissions-gate", "--approve-session-policy", "--dangerously-bypass-approvals"},
        {"--socket", "--pid-file", "--host-bundle-id", "--glide-ms", "--dwell-ms", "--cursor-theme",
         "--permission-mode", "--session-policy"}};
    return options;
}

const OptionSet& mcpOptions() {
    static const OptionSet options{{"--embedded"}, {"--socket", "--host-bundle-id"}};
    return options;
}

std::expected<Words, QString> readOptions(const QStringList& words, const OptionSet& options) {
    Words given;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (given.contains(word)) return std::unexpected(QStringLiteral("%1 is given twice").arg(word));
        if (options.flags.contains(word)) {
            given.insert(word, QString());
        } else if (options.valued.contains(word)) {
            // A value that looks like an option is a missing value, not a path.
            if (i + 1 >= words.size() || words[i + 1].isEmpty() || words[i + 1].startsWith(u'-'))
                return std::unexpected(QStringLiteral("%1 needs a value").arg(word));
            given.insert(word, words[++i]);
        } else {
            return std::unexpected(QStringLiteral("unknown argument \"%1\"").arg(word));
        }
    }
    return given;
}

std::optional<QString> missing(const Words& given, const QStringList& required) {
    for (const QString& option : required) {
        if (!given.contains(option)) return QStringLiteral("%1 is missing").arg(option);
    }
    return std::nullopt;
}

std::expected<int, QString> milliseconds(const Words& given, const QString& option) {
    if (!given.contains(option)) return 0;
    bool number = false;
    const int value = given.value(option).toInt(&number);
    if (!number || value < 0 || value > 10000)
        return std::unexpected(QStringLiteral("%1 takes whole milliseconds from 0 to 10000").arg(option));
    return value;
}

std::expected<DaemonCommandLine, QString> permissions(DaemonCommandLine line, const Words& given) {
    const QString mode = given.value("--permission-mode");
    const bool approved = given.contains("--approve-session-policy");
    const bool bypass = given.contains("--dangerously-bypass-approvals");
    if (mode == u"bounded") {
        if (!given.contains("--session-policy"))
            return std::unexpected(QStringLiteral("--permission-mode bounded needs --session-policy"));
        if (!approved) return std::unexpected(QStringLiteral("--session-policy needs --approve-session-policy"));
        if (bypass) return std::unexpected(QStringLiteral("--dangerously-bypass-approvals contradicts bounded mode"));
        line.permissionMode = DaemonCommandLine::PermissionMode::bounded;
        line.sessionPolicyPath = given.value("--session-policy");
        return line;
    }
    if (mode == u"unrestricted") {
        if (!bypass)
            return std::unexpected(
                QStringLiteral("--permission-mode unrestricted needs --dangerously-bypass-approvals"));
        if (given.contains("--session-policy") || approved)
            return std::unexpected(QStringLiteral("a session policy contradicts unrestricted mode"));
        line.permissionMode = DaemonCommandLine::PermissionMode::unrestricted;
        return line;
    }
    return std::unexpected(QStringLiteral("--permission-mode is \"bounded\" or \"unrestricted\""));
}

std::expected<DaemonCommandLine, QString> serve(const QStringList& words) {
    const auto given = readOptions(words, serveOptions());
    if (!given) return std::unexpected(given.error());
    if (const auto absent =
            missing(*given, {"--embedded", "--socket", "--pid-file", "--host-bundle-id", "--permission-mode"}))
        return std::unexpected(*absent);
    DaemonCommandLine line;
    line.command = DaemonCommandLine::Command::serve;
    line.socketPath = given->value("--socket");
    line.pidFile = given->value("--pid-file");
    line.hostAppId = given->value("--host-bundle-id");
    if (given->contains("--cursor-theme")) line.cursorTheme = given->value("--cursor-theme");
    const auto glide = milliseconds(*given, "--glide-ms");
    if (!glide) return std::unexpected(glide.error());
    const auto dwell = milliseconds(*given, "--dwell-ms");
    if (!dwell) return std::unexpected(dwell.error());
    line.glideMilliseconds = *glide;
    line.dwellMilliseconds = *dwell;
    if (!line.pidFile.startsWith(u'/')) return std::unexpected(QStringLiteral("--pid-file needs an absolute path"));
    return permissions(std::move(line), *given);
}

std::expected<DaemonCommandLine, QString> mcp(const QStringList& words) {
    const auto given = readOptions(words, mcpOptions());
    if (!given) return std::unexpected(given.error());
    if (const auto absent = missing(*given, {"--embedded", "--socket", "--host-bundle-id"}))
        return std::unexpected(*absent);
    DaemonCommandLine line;
    line.command = DaemonCommandLine::Command::mcp;
    line.socketPath = given->value("--socket");
    line.hostAppId = given->value("--host-bundle-id");
    return line;
}

}  // namespace

std::expected<DaemonCommandLine, QString> DaemonCommandLine::parse(const QStringList& words) {
    if (words.isEmpty()) return std::unexpected(QStringLiteral("a command is needed: \"serve\" or \"mcp\""));
    std::expected<DaemonCommandLine, QString> line = std::unexpected(QString());
    if (words.first() == u"serve") {
        line = serve(words);
    } else if (words.first() == u"mcp") {
        line = mcp(words);
    } else {
        return std::unexpected(QStringLiteral("unknown command \"%1\": \"serve\" or \"mcp\"").arg(words.first()));
    }
    if (line && !line->socketPath.startsWith(u'/'))
        return std::unexpected(QStringLiteral("--socket needs an absolute path"));
    return line;
}

}  // namespace qm::ControlDaemon
