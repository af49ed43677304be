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

// What zsh is given for `token`, written out in full.
const QString kHookBlock = QStringLiteral(R"(builtin autoload -Uz add-zsh-hook
builtin autoload -Uz add-zle-hook-widget
function __quillmere_preexec_0123456789abcdef0123456789abcdef() { print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__BUSY__\a' }
function __quillmere_precmd_0123456789abcdef0123456789abcdef() { print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__READY__\a' }
function __quillmere_zle_state_0123456789abcdef0123456789abcdef() {
  if [[ -n "$BUFFER" ]]; then
    print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__DRAFT__\a'
  else
    print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__READY__\a'
  fi
}
add-zsh-hook -d preexec __quillmere_preexec_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zsh-hook -d precmd __quillmere_precmd_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zsh-hook preexec __quillmere_preexec_0123456789abcdef0123456789abcdef
add-zsh-hook precmd __quillmere_precmd_0123456789abcdef0123456789abcdef
add-zle-hook-widget -d line-init __quillmere_zle_state_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zle-hook-widget -d line-pre-redraw __quillmere_zle_state_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zle-hook-widget line-init __quillmere_zle_state_0123456789abcdef0123456789abcdef
add-zle-hook-widget line-pre-redraw __quillmere_zle_state_0123456789abcdef0123456789abcdef)");
const QString kZshrc = QStringLiteral(R"(typeset -g __quillmere_wrapper_0123456789abcdef0123456789abcdef='/tmp/it'\''s'
typeset -g __quillmere_user_zdotdir_0123456789abcdef0123456789abcdef=${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef:-'/home/o'\''neil'}
if [[ -r "${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}/.zshrc" ]]; then
  ZDOTDIR="${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}"
  source "${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}/.zshrc"
  typeset -g __quillmere_user_zdotdir_0123456789abcdef0123456789abcdef="${ZDOTDIR:-${HOME}}"
fi
builtin autoload -Uz add-zsh-hook
builtin autoload -Uz add-zle-hook-widget
function __quillmere_preexec_0123456789abcdef0123456789abcdef() { print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__BUSY__\a' }
function __quillmere_precmd_0123456789abcdef0123456789abcdef() { print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__READY__\a' }
function __quillmere_zle_state_0123456789abcdef0123456789abcdef() {
  if [[ -n "$BUFFER" ]]; then
    print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__DRAFT__\a'
  else
    print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__READY__\a'
  fi
}
add-zsh-hook -d preexec __quillmere_preexec_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zsh-hook -d precmd __quillmere_precmd_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zsh-hook preexec __quillmere_preexec_0123456789abcdef0123456789abcdef
add-zsh-hook precmd __quillmere_precmd_0123456789abcdef0123456789abcdef
add-zle-hook-widget -d line-init __quillmere_zle_state_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zle-hook-widget -d line-pre-redraw __quillmere_zle_state_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zle-hook-widget line-init __quillmere_zle_state_0123456789abcdef0123456789abcdef
add-zle-hook-widget line-pre-redraw __quillmere_zle_state_0123456789abcdef0123456789abcdef

if [[ -o RCS ]]; then
  ZDOTDIR="${__quillmere_wrapper_0123456789abcdef0123456789abcdef}"
else
  ZDOTDIR="${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}"
  unset __quillmere_wrapper_0123456789abcdef0123456789abcdef __quillmere_user_zdotdir_0123456789abcdef0123456789abcdef
fi)");
const QString kZlogin = QStringLiteral(R"(typeset -g __quillmere_wrapper_0123456789abcdef0123456789abcdef='/tmp/it'\''s'
typeset -g __quillmere_user_zdotdir_0123456789abcdef0123456789abcdef=${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef:-'/home/o'\''neil'}
if [[ -r "${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}/.zlogin" ]]; then
  ZDOTDIR="${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}"
  source "${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}/.zlogin"
  typeset -g __quillmere_user_zdotdir_0123456789abcdef0123456789abcdef="${ZDOTDIR:-${HOME}}"
fi
builtin autoload -Uz add-zsh-hook
builtin autoload -Uz add-zle-hook-widget
function __quillmere_preexec_0123456789abcdef0123456789abcdef() { print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__BUSY__\a' }
function __quillmere_precmd_0123456789abcdef0123456789abcdef() { print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__READY__\a' }
function __quillmere_zle_state_0123456789abcdef0123456789abcdef() {
  if [[ -n "$BUFFER" ]]; then
    print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__DRAFT__\a'
  else
    print -n -- $'\e]0;__QUIL_SHELL_STATE__0123456789ABCDEF0123456789ABCDEF__READY__\a'
  fi
}
add-zsh-hook -d preexec __quillmere_preexec_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zsh-hook -d precmd __quillmere_precmd_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zsh-hook preexec __quillmere_preexec_0123456789abcdef0123456789abcdef
add-zsh-hook precmd __quillmere_precmd_0123456789abcdef0123456789abcdef
add-zle-hook-widget -d line-init __quillmere_zle_state_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zle-hook-widget -d line-pre-redraw __quillmere_zle_state_0123456789abcdef0123456789abcdef >/dev/null 2>&1 || true
add-zle-hook-widget line-init __quillmere_zle_state_0123456789abcdef0123456789abcdef
add-zle-hook-widget line-pre-redraw __quillmere_zle_state_0123456789abcdef0123456789abcdef

ZDOTDIR="${__quillmere_user_zdotdir_0123456789abcdef0123456789abcdef}"
unset __quillmere_wrapper_0123456789abcdef0123456789abcdef __quillmere_user_zdotdir_0123456789abcdef0123456789abcdef)");

TEST(ShellStartupWrapper, HookBlockNamesTheTokenInUpperCaseMarkersAndLowerCaseNames) {
    EXPECT_EQ(ShellStartupWrapper::hookBlock(token), kHookBlock);
    EXPECT_EQ(ShellStartupWrapper::folderName(token), "quillmere-zsh-" + token);
}

TEST(ShellStartupWrapper, StartupFilesQuotePathsAndHandZdotdirBack) {
    const auto contentOf = [&](const QString& file) {
        return ShellStartupWrapper::startupFileContent(file, token, "/tmp/it's", "/home/o'neil").value_or(QString());
    };
    // .zshenv and .zprofile differ from .zshrc only in the file they source.
    for (const QString file : {".zshenv", ".zprofile", ".zshrc"}) {
        QString expected = kZshrc;
        expected.replace(QStringLiteral("/.zshrc"), QLatin1Char('/') + file);
        EXPECT_EQ(contentOf(file), expected) << file.toStdString();
    }
    EXPECT_EQ(contentOf(".zlogin"), kZlogin);
}

TEST(ShellStartupWrapper, CreatesPrivateFolderOnceAndRemovesIt) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const auto created = ShellStartupWrapper::create(token, std::nullopt, "/home/someone", temporary.path());
    ASSERT_TRUE(created) << describe(created.error()).toStdString();
    EXPECT_EQ(*created, temporary.filePath("quillmere-zsh-" + token));
    EXPECT_EQ(modeOf(*created), 0700u);
    EXPECT_EQ(QDir(*created).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".zlogin", ".zprofile", ".zshenv", ".zshrc"}));
    for (const QString& name : ShellStartupWrapper::startupFileNames()) {
        const QString path = QDir(*created).filePath(name);
        EXPECT_EQ(modeOf(path), 0600u) << name.toStdString();
        // Without a ZDOTDIR of the user's, the home folder is where their files are.
        EXPECT_TRUE(readFile(path).contains(":-'/home/someone'}")) << name.toStdString();
    }

    // A folder of that name already there is never reused.
    const auto again = ShellStartupWrapper::create(token, std::nullopt, "/home/someone", temporary.path());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);

    ShellStartupWrapper::remove(*created);
    EXPECT_FALSE(QFileInfo::exists(*created));

    const auto noParent = ShellStartupWrapper::create(token, std::nullopt, "/home/someone", temporary.filePath("gone"));
    ASSERT_FALSE(noParent);
    EXPECT_FALSE(QFileInfo::exists(temporary.filePath("gone")));
}

// A startup folder zsh cannot be told of leaves nothing behind.
TEST(ShellStartupWrapper, UserFolderWithNulIsRefused) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = QStringLiteral("/home/some") + QChar(u'\0') + QStringLiteral("one");
    const auto created = ShellStartupWrapper::create(token, folder, "/home/someone", temporary.path());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, EINVAL);
    EXPECT_FALSE(QFileInfo::exists(temporary.filePath("quillmere-zsh-" + token)));
    EXPECT_EQ(ShellStartupWrapper::startupFileContent(".zshrc", token, "/tmp/w", folder),
              std::unexpected(ShellQuoteError::nulCharacter));
}

TEST(ShellStartupWrapper, ATemporaryFolderReachedThroughALinkIsUsed) {
    // A linked temporary folder (or home) above ours is the system's business.
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    ASSERT_TRUE(QDir(temporary.path()).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(temporary.filePath(QStringLiteral("real")), temporary.filePath(QStringLiteral("link"))));
    const auto created =
        ShellStartupWrapper::create(token, std::nullopt, "/home/someone", temporary.filePath(QStringLiteral("link")));
    ASSERT_TRUE(created) << describe(created.error()).toStdString();
    EXPECT_TRUE(QFileInfo::exists(temporary.filePath(QStringLiteral("real/quillmere-zsh-") + token + "/.zshrc")));
    ShellStartupWrapper::remove(*created);
}

// A login zsh started through the wrapper: the user's files run, the markers
// announce the prompt, and after start-up ZDOTDIR is the user's again with the
// hooks registered once.
TEST(ShellStartupWrapper, RealZshReportsPromptStateAndRestoresTheUsersStartupFolder) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable()) GTEST_SKIP() << "zsh is not installed";
    QTemporaryDir home;
    QTemporaryDir temporary;
    ASSERT_TRUE(home.isValid() && temporary.isValid());
    const QString userFolder = home.filePath("it's zdotdir");
    ASSERT_TRUE(QDir().mkpath(userFolder));
    for (const QString name : {".zshenv", ".zshrc", ".zlogin"}) {
        QFile file(QDir(userFolder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sourced+=(" + name.toUtf8() + ")\n");
    }
    // The user's .zprofile is missing: skipped, the hooks go in all the same.

    const auto wrapper = ShellStartupWrapper::create(token, userFolder, home.path(), temporary.path());
    ASSERT_TRUE(wrapper);

    PseudoTerminal terminal;
    VtEmulator emulator(120, 30);
    QStringList titles;
    QByteArray output;
    emulator.setTitleHandler([&](const QString& title) { titles << title; });
    emulator.setReplyHandler([&](QByteArrayView reply) { (void)terminal.write(reply); });
    terminal.setOutputHandler([&](QByteArrayView bytes) {
        output.append(bytes);
        emulator.feed(bytes);
    });
    bool exited = false;
    terminal.setExitHandler([&](const PseudoTerminalExit&) { exited = true; });
    const QStringList environment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=" + home.path(),
                                  "ZDOTDIR=" + *wrapper};
    ASSERT_TRUE(terminal.start({"/bin/zsh", {"-il"}, environment, home.path(), 120, 30}));

    const QString ready = ShellStartupWrapper::marker(token, "READY");
    ASSERT_TRUE(test::waitUntil([&] { return titles.contains(ready); }));
    titles.clear();
    const QByteArray t = token.toLower().toUtf8();
    ASSERT_TRUE(terminal.write("print -r -- \"<${ZDOTDIR}|${(j:,:)sourced}|${+__quillmere_wrapper_" + t +
                               "}${+__quillmere_user_zdotdir_" + t + "}|${#precmd_functions}>\"\r"));
    // Busy while the command runs, ready at the next prompt. The shell may announce
    // ready more than once at start-up, so wait for a ready that follows busy.
    const QString busyMarker = ShellStartupWrapper::marker(token, "BUSY");
    ASSERT_TRUE(test::waitUntil([&] {
        const qsizetype at = titles.indexOf(busyMarker);
        return at != -1 && titles.lastIndexOf(ready) > at;
    })) << titles.join(' ').toStdString();
    const qsizetype busy = titles.indexOf(busyMarker);
    EXPECT_NE(busy, -1) << titles.join(' ').toStdString();
    EXPECT_LT(busy, titles.lastIndexOf(ready));
    EXPECT_TRUE(output.contains(("<" + userFolder + "|.zshenv,.zshrc,.zlogin|00|1>").toUtf8())) << output.toStdString();

    // Typing a line announces a draft; erasing it, an empty prompt again.
    titles.clear();
    ASSERT_TRUE(terminal.write("ec"));
    ASSERT_TRUE(test::waitUntil([&] { return titles.contains(ShellStartupWrapper::marker(token, "DRAFT")); }));
    ASSERT_TRUE(terminal.write("\x7f\x7f"));
    ASSERT_TRUE(test::waitUntil([&] { return !titles.isEmpty() && titles.last() == ready; }));

    ASSERT_TRUE(terminal.write("exit\r"));
    EXPECT_TRUE(test::waitUntil([&] { return exited; }));
    ShellStartupWrapper::remove(*wrapper);
}

}  // namespace
}  // namespace qm::shellstartupwrappertests
