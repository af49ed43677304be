#include <gtest/gtest.h>

#include <QSet>

#include "Core/Execution/LoginShell.h"

namespace qm::loginshelltests {
namespace {

struct Case {
    const char* name;
    std::optional<QString> shellVariable;
    std::optional<QString> passwdShell;
    QSet<QString> installed;
    LoginShell expected;
};

TEST(LoginShell, ChoosesTheUsersShellAndFallsBackToZshThenSh) {
    const QSet<QString> all{"/bin/zsh", "/usr/bin/bash", "/bin/bash", "/bin/dash", "/usr/bin/fish", "/bin/sh"};
    const LoginShell zsh{"/bin/zsh", LoginShellKind::zsh};
    const Case cases[] = {
        {"$SHELL names bash", "/usr/bin/bash", "/bin/zsh", all, {"/usr/bin/bash", LoginShellKind::bash}},
        {"$SHELL names zsh", "/bin/zsh", "/bin/bash", all, zsh},
        {"$SHELL names dash", "/bin/dash", std::nullopt, all, {"/bin/dash", LoginShellKind::posix}},
        {"$SHELL unset: the passwd entry", std::nullopt, "/bin/bash", all, {"/bin/bash", LoginShellKind::bash}},
        {"$SHELL empty: the passwd entry", QString(), "/bin/bash", all, {"/bin/bash", LoginShellKind::bash}},
        {"a shell we cannot drive", "/usr/bin/fish", "/bin/bash", all, zsh},
        {"a shell that is not installed", "/opt/nowhere/bash", "/bin/bash", all, zsh},
        {"a relative $SHELL", "bash", "/bin/bash", all, zsh},
        {"no shell anywhere", std::nullopt, std::nullopt, all, zsh},
        {"no zsh to fall back to", "/usr/bin/fish", std::nullopt, {"/bin/sh"}, {"/bin/sh", LoginShellKind::posix}},
    };
    for (const Case& c : cases) {
        const auto installed = [&](const QString& path) { return c.installed.contains(path); };
        EXPECT_EQ(LoginShell::choose(c.shellVariable, c.passwdShell, installed), c.expected) << c.name;
    }
}

TEST(LoginShell, ThisUsersShellIsARealShell) {
    const LoginShell& shell = LoginShell::ofThisUser();
    EXPECT_TRUE(shell.path.startsWith(u'/'));
    EXPECT_EQ(LoginShell::kindOf(shell.path), shell.kind);
    EXPECT_EQ(&LoginShell::ofThisUser(), &shell);
    EXPECT_TRUE(LoginShell::passwdShell().has_value());
}

}  // namespace
}  // namespace qm::loginshelltests
