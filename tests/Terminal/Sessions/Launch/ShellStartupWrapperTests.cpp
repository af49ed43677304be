#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "Support/TestSupport.h"
#include "Terminal/Pty/PseudoTerminal.h"
#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"
#include "Vt/VtEmulator.h"

namespace qm::shellstartupwrappertests {
namespace {

const QString token = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// A terminal for a real shell whose screen model is narrower than the width the
// shell is told, as a card is that was drawn at another width before its shell started.
struct ShellTerminal {
    PseudoTerminal terminal;
    VtEmulator emulator{60, 30};
    QStringList titles;
    QByteArray output;
    bool exited = false;

    ShellTerminal() {
        emulator.setTitleHandler([this](const QString& title) { titles << title; });
        emulator.setReplyHandler([this](QByteArrayView reply) { (void)terminal.write(reply); });
        terminal.setOutputHandler([this](QByteArrayView bytes) {
            output.append(bytes);
            emulator.feed(bytes);
        });
        terminal.setExitHandler([this](const PseudoTerminalExit&) { exited = true; });
    }
    QString screenText() const {
        QStringList rows;
        for (int row = 0; row < emulator.screen().rows(); ++row) rows << emulator.screen().rowText(row);
        return rows.join(u'\n');
    }
};

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(ShellStartupWrapper, OneFolderPerShellServesEveryCardAndHoldsNoToken) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    QString zsh;
    {
        ShellStartupWrapper wrapper;
        const auto first = wrapper.folder(LoginShellKind::zsh, temporary.path());
        ASSERT_TRUE(first) << describe(first.error()).toStdString();
        zsh = *first;
        EXPECT_EQ(wrapper.folder(LoginShellKind::zsh, temporary.path()), first);
        EXPECT_EQ(QFileInfo(zsh).absolutePath(), temporary.path());
        EXPECT_TRUE(QFileInfo(zsh).fileName().startsWith("quillmere-shell-"));
        EXPECT_EQ(modeOf(zsh), 0700u);
        EXPECT_EQ(QDir(zsh).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  QStringList({".zlogin", ".zprofile", ".zshenv", ".zshrc"}));
        for (const QString& name : ShellStartupWrapper::startupFileNames(LoginShellKind::zsh)) {
            const QString path = QDir(zsh).filePath(name);
            EXPECT_EQ(modeOf(path), 0600u) << name.toStdString();
            EXPECT_TRUE(readFile(path).contains("${QUILLMERE_SHELL_TOKEN-}")) << name.toStdString();
        }

        const auto bash = wrapper.folder(LoginShellKind::bash, temporary.path());
        ASSERT_TRUE(bash);
        EXPECT_NE(*bash, zsh);
        EXPECT_EQ(QDir(*bash).entryList(QDir::Files | QDir::Hidden), QStringList({"bashrc"}));
        EXPECT_TRUE(ShellStartupWrapper::startupFileNames(LoginShellKind::posix).isEmpty());

        // Agents' zsh starts from a folder of its own with the one file that hands ZDOTDIR back.
        const auto command = wrapper.commandFolder(temporary.path());
        ASSERT_TRUE(command);
        EXPECT_EQ(wrapper.commandFolder(temporary.path()), command);
        EXPECT_NE(*command, zsh);
        EXPECT_EQ(modeOf(*command), 0700u);
        EXPECT_EQ(QDir(*command).entryList(QDir::Files | QDir::Hidden), QStringList({".zshenv"}));
        EXPECT_EQ(modeOf(QDir(*command).filePath(".zshenv")), 0600u);

        // A folder cleaned out of the temporary directory is made again.
        ASSERT_TRUE(QFile::remove(QDir(zsh).filePath(".zshrc")));
        const auto remade = wrapper.folder(LoginShellKind::zsh, temporary.path());
        ASSERT_TRUE(remade);
        EXPECT_TRUE(QFileInfo(QDir(*remade).filePath(".zshrc")).isFile());
        EXPECT_FALSE(QFileInfo::exists(zsh));

        // Removed when the shells end, and made again for the next one.
        wrapper.removeFolders();
        EXPECT_TRUE(QDir(temporary.path()).isEmpty());
        const auto again = wrapper.folder(LoginShellKind::zsh, temporary.path());
        ASSERT_TRUE(again);
        EXPECT_TRUE(QFileInfo(QDir(*again).filePath(".zshrc")).isFile());
        zsh = *again;
    }
    EXPECT_FALSE(QFileInfo::exists(zsh));
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());

    ShellStartupWrapper wrapper;
    const auto noParent = wrapper.folder(LoginShellKind::zsh, temporary.filePath("gone"));
    ASSERT_FALSE(noParent);
    EXPECT_FALSE(QFileInfo::exists(temporary.filePath("gone")));
    EXPECT_EQ(ShellStartupWrapper::startupFileContent(LoginShellKind::zsh, ".zshrc", QString("/tmp/a") + QChar(u'\0')),
              std::unexpected(ShellQuoteError::nulCharacter));
}

// A login zsh started through the wrapper: the user's files run, the markers
// announce the prompt, and after start-up ZDOTDIR is the user's again with the
// hooks registered once and the token kept from the shell's children.
TEST(ShellStartupWrapper, RealZshReportsPromptStateAndRestoresTheUsersStartupFolder) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
        GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    QTemporaryDir home;
    QTemporaryDir temporary;
    ASSERT_TRUE(home.isValid() && temporary.isValid());
    const QString userFolder = home.filePath("it's zdotdir");
    ASSERT_TRUE(QDir().mkpath(userFolder));
    for (const QString name : {".zshenv", ".zshrc", ".zlogin"})
        writeFile(QDir(userFolder).filePath(name), "sourced+=(" + name.toUtf8() + ")\nPROMPT='> '\n");
    // The user's .zprofile is missing: skipped, the hooks go in all the same.

    ShellStartupWrapper wrapper;
    const auto folder = wrapper.folder(LoginShellKind::zsh, temporary.path());
    ASSERT_TRUE(folder);

    ShellTerminal shell;
    const QStringList environment{"PATH=/usr/bin:/bin",
                                  "TERM=xterm-256color",
                                  "LANG=C.UTF-8",
                                  "HOME=" + home.path(),
                                  "ZDOTDIR=" + *folder,
                                  "QUILLMERE_USER_ZDOTDIR=" + userFolder,
                                  "QUILLMERE_SHELL_TOKEN=" + token};
    ASSERT_TRUE(shell.terminal.start({"/bin/zsh", {"-il"}, environment, home.path(), 120, 30}));

    const QString ready = ShellStartupWrapper::marker(token, "READY");
    ASSERT_TRUE(test::waitUntil([&] { return shell.titles.contains(ready); }));
    // The first prompt carries no end-of-line mark of what the screen held before.
    EXPECT_FALSE(shell.screenText().contains(u'#')) << shell.screenText().toStdString();
    EXPECT_FALSE(shell.screenText().contains(u'%')) << shell.screenText().toStdString();
    shell.titles.clear();
    ASSERT_TRUE(
        shell.terminal.write("print -r -- \"<${ZDOTDIR}|${(j:,:)sourced}|${+__quillmere_user_zdotdir}|"
                             "${#precmd_functions}|$(env | grep -c QUILLMERE)>\"\r"));
    // Busy while the command runs, ready at the next prompt. The shell may announce
    // ready more than once at start-up, so wait for a ready that follows busy.
    const QString busyMarker = ShellStartupWrapper::marker(token, "BUSY");
    ASSERT_TRUE(test::waitUntil([&] {
        const qsizetype at = shell.titles.indexOf(busyMarker);
        return at != -1 && shell.titles.lastIndexOf(ready) > at;
    })) << shell.titles.join(' ').toStdString();
    EXPECT_TRUE(shell.output.contains(("<" + userFolder + "|.zshenv,.zshrc,.zlogin|0|1|0>").toUtf8()))
        << shell.output.toStdString();

    // Typing a line announces a draft; erasing it, an empty prompt again.
    shell.titles.clear();
    ASSERT_TRUE(shell.terminal.write("ec"));
    ASSERT_TRUE(test::waitUntil([&] { return shell.titles.contains(ShellStartupWrapper::marker(token, "DRAFT")); }));
    ASSERT_TRUE(shell.terminal.write("\x7f\x7f"));
    ASSERT_TRUE(test::waitUntil([&] { return !shell.titles.isEmpty() && shell.titles.last() == ready; }));

    // The user's own partial lines still get their mark.
    shell.titles.clear();
    ASSERT_TRUE(shell.terminal.write("print -n partial\r"));
    ASSERT_TRUE(test::waitUntil([&] { return shell.titles.contains(ready); }));
    EXPECT_TRUE(shell.output.contains("partial\x1b[1m\x1b[7m")) << shell.output.toStdString();

    ASSERT_TRUE(shell.terminal.write("exit\r"));
    EXPECT_TRUE(test::waitUntil([&] { return shell.exited; }));
}

// bash is given the wrapper as its rc file: it reads the user's login files as a
// login bash would (Debian's ~/.profile reads ~/.bashrc), then reports its prompt.
TEST(ShellStartupWrapper, RealBashReadsTheUsersLoginFilesAndReportsPromptState) {
    if (!QFileInfo(QStringLiteral("/bin/bash")).isExecutable())
        GTEST_FAIL() << "bash is not installed (scripts/bootstrap installs it)";
    QTemporaryDir home;
    QTemporaryDir temporary;
    ASSERT_TRUE(home.isValid() && temporary.isValid());
    writeFile(home.filePath(".profile"),
              "if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then . \"$HOME/.bashrc\"; fi\n");
    writeFile(home.filePath(".bashrc"),
              "case $- in *i*) ;; *) return;; esac\nexport PATH=\"$HOME/agents:$PATH\"\nalias hi='echo hi-alias'\n"
              "PROMPT_COMMAND='user_prompt=ran'\n");

    ShellStartupWrapper wrapper;
    const auto folder = wrapper.folder(LoginShellKind::bash, temporary.path());
    ASSERT_TRUE(folder);
    ShellTerminal shell;
    const QStringList environment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + home.path(),
                                  "QUILLMERE_SHELL_TOKEN=" + token};
    ASSERT_TRUE(shell.terminal.start(
        {"/bin/bash", {"--rcfile", QDir(*folder).filePath("bashrc"), "-i"}, environment, home.path(), 120, 30}));

    const QString ready = ShellStartupWrapper::marker(token, "READY");
    ASSERT_TRUE(test::waitUntil([&] { return shell.titles.contains(ready); })) << shell.output.toStdString();
    // Ready is written once the prompt is: a line typed on it starts after the prompt,
    // however the output is split into reads.
    const QByteArray beforeReady = shell.output.left(shell.output.indexOf("\033]0;" + ready.toUtf8()));
    EXPECT_TRUE(beforeReady.endsWith("$ ") || beforeReady.endsWith("# ")) << shell.output.toStdString();
    shell.titles.clear();
    ASSERT_TRUE(shell.terminal.write("hi; false; echo \"<${PATH%%:*}|$user_prompt|$(env | grep -c QUILLMERE)>\"\r"));
    const QString busyMarker = ShellStartupWrapper::marker(token, "BUSY");
    ASSERT_TRUE(test::waitUntil([&] {
        const qsizetype at = shell.titles.indexOf(busyMarker);
        return at != -1 && shell.titles.lastIndexOf(ready) > at;
    })) << shell.titles.join(' ').toStdString();
    EXPECT_TRUE(shell.output.contains("hi-alias")) << shell.output.toStdString();
    EXPECT_TRUE(shell.output.contains(("<" + home.filePath("agents") + "|ran|0>").toUtf8()))
        << shell.output.toStdString();
    // The exit status of the user's command survives the hook.
    ASSERT_TRUE(shell.terminal.write("false\r"));
    ASSERT_TRUE(shell.terminal.write("echo \"<status $?>\"\r"));
    ASSERT_TRUE(test::waitUntil([&] { return shell.output.contains("<status 1>"); })) << shell.output.toStdString();

    ASSERT_TRUE(shell.terminal.write("exit\r"));
    EXPECT_TRUE(test::waitUntil([&] { return shell.exited; }));
}

}  // namespace
}  // namespace qm::shellstartupwrappertests
