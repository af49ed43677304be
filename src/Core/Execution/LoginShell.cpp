#include "Core/Execution/LoginShell.h"

#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include "Foundation/Text/ShellQuote.h"

namespace qm {
namespace {

const QString kZsh = QStringLiteral("/bin/zsh");
const QString kSh = QStringLiteral("/bin/sh");

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

std::optional<LoginShellKind> LoginShell::kindOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (name == QStringLiteral("zsh")) return LoginShellKind::zsh;
    if (name == QStringLiteral("bash")) return LoginShellKind::bash;
    static const QStringList posix{QStringLiteral("sh"),   QStringLiteral("dash"), QStringLiteral("ash"),
                                   QStringLiteral("ksh"),  QStringLiteral("mksh"), QStringLiteral("ksh93"),
                                   QStringLiteral("lksh"), QStringLiteral("posh"), QStringLiteral("yash"),
                                   QStringLiteral("pdksh")};
    if (posix.contains(name)) return LoginShellKind::posix;
    return std::nullopt;
}

LoginShell LoginShell::choose(const std::optional<QString>& shellVariable, const std::optional<QString>& passwdShell,
                              const std::function<bool(const QString&)>& isExecutable) {
    const auto usable = [&](const std::optional<QString>& path) -> std::optional<LoginShell> {
        if (!path || !path->startsWith(u'/')) return std::nullopt;
        const auto kind = kindOf(*path);
        if (!kind || !isExecutable(*path)) return std::nullopt;
        return LoginShell{*path, *kind};
    };
    // An empty $SHELL is as good as none.
    const std::optional<QString> variable =
        shellVariable && !shellVariable->isEmpty() ? shellVariable : std::optional<QString>();
    if (variable) {
        if (const auto shell = usable(variable)) return *shell;
    } else if (const auto shell = usable(passwdShell)) {
        return *shell;
    }
    if (isExecutable(kZsh)) return {kZsh, LoginShellKind::zsh};
    return {kSh, LoginShellKind::posix};
}

const LoginShell& LoginShell::ofThisUser() {
    static const LoginShell shell = [] {
        std::optional<QString> variable;
        if (qEnvironmentVariableIsSet("SHELL")) variable = qEnvironmentVariable("SHELL");
        return choose(variable, passwdShell(), isExecutableFile);
    }();
    return shell;
}

std::optional<QString> LoginShell::passwdShell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), std::size_t(buffer.size()), &found) != 0 || !found ||
        !found->pw_shell || !*found->pw_shell) {
        return std::nullopt;
    }
    return QFile::decodeName(found->pw_shell);
}

QStringList LoginShell::scriptArguments(const QString& script) const { return {QStringLiteral("-ilc"), script}; }

QString LoginShell::withSearchPath(const QString& script, const std::optional<QString>& searchPath) {
    if (!searchPath) return script;
    // A PATH that cannot be one word is left as the startup files set it.
    const auto quoted = ShellQuote::word(*searchPath);
    if (!quoted) return script;
    return QStringLiteral("PATH=") + *quoted + QStringLiteral("; export PATH; ") + script;
}

QString LoginShell::programLookupScript(const QString& quotedName, const QString& marker) const {
    // The answer is printed raw after the marker, so no start-up output is taken for it.
    switch (kind) {
    case LoginShellKind::zsh:
        return QStringLiteral("resolved=$(whence -p -- ") + quotedName +
               QStringLiteral(") || exit 127; print -r -- '") + marker + QStringLiteral("'\"$resolved\"");
    case LoginShellKind::bash:
        return QStringLiteral("resolved=$(type -P -- ") + quotedName +
               QStringLiteral(") && [ -n \"$resolved\" ] || exit 127; printf '%s\\n' '") + marker +
               QStringLiteral("'\"$resolved\"");
    case LoginShellKind::posix:
        // command -v also names aliases, functions and built-ins: only a path is taken.
        return QStringLiteral("resolved=$(command -v -- ") + quotedName +
               QStringLiteral(") || exit 127; case $resolved in /*) ;; *) exit 127 ;; esac; printf '%s\\n' '") +
               marker + QStringLiteral("'\"$resolved\"");
    }
    return {};
}

bool LoginShell::isNoTerminalNotice(const QString& line) const {
    if (kind != LoginShellKind::bash) return false;
    return line.startsWith(QStringLiteral("bash: cannot set terminal process group (")) ||
           line == QStringLiteral("bash: no job control in this shell");
}

}  // namespace qm
