#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

namespace qm {

// The shell families whose startup we know how to guard and whose lookup words differ.
enum class LoginShellKind { zsh, bash, posix };

// The user's login shell, decided once: the program terminal cards run and the one
// agents are looked up and launched through, in its login form, so the PATH and the
// settings of the user's own startup files apply. A shell we cannot drive falls back
// to zsh, then /bin/sh. A plain value, any thread.
struct LoginShell {
    QString path;
    LoginShellKind kind = LoginShellKind::zsh;

    // From $SHELL, else the passwd entry; only an absolute path to an executable
    // zsh, bash or other POSIX shell is taken.
    static LoginShell choose(const std::optional<QString>& shellVariable, const std::optional<QString>& passwdShell,
                             const std::function<bool(const QString&)>& isExecutable);
    // This user's, from this process's environment and passwd entry, decided on first use.
    static const LoginShell& ofThisUser();
    // The shell of this process's user in the passwd database; none when it has none.
    static std::optional<QString> passwdShell();
    // The family a shell's program name belongs to; none for one we cannot drive.
    static std::optional<LoginShellKind> kindOf(const QString& path);

    // The arguments that run `script` in an interactive login shell.
    QStringList scriptArguments(const QString& script) const;
    // A script that prints `marker` and then the path of the program `quotedName`
    // (already a quoted word) names, and fails when there is none; aliases,
    // functions and built-ins are never the answer.
    QString programLookupScript(const QString& quotedName, const QString& marker) const;
    // `script` run under `searchPath` instead of the PATH the startup files left; the
    // script itself when there is none.
    static QString withSearchPath(const QString& script, const std::optional<QString>& searchPath);
    // A line the shell itself writes to its error output when it runs a script
    // interactively without a terminal (bash's note that it has no job control).
    bool isNoTerminalNotice(const QString& line) const;

    friend bool operator==(const LoginShell&, const LoginShell&) = default;
};

}  // namespace qm
