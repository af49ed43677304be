#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"

#include <cerrno>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Foundation/Files/LocalDataProtection.h"

namespace qm {
namespace {

const QString kMarkerPrefix = QStringLiteral("__QUIL_SHELL_STATE__");

// The zsh title of `state`, the token read from the shell's own variable.
QString zshTitle(const QString& state) {
    return QStringLiteral("print -n -- $'\\e]0;") + kMarkerPrefix + QStringLiteral("'\"${__quillmere_token}\"$'__") +
           state + QStringLiteral("__\\a'");
}

// Each hook is removed before it is added, so however many of the files run, it
// is registered once.
QString zshHookBlock() {
    const QStringList lines{
        QStringLiteral("builtin autoload -Uz add-zsh-hook"),
        QStringLiteral("builtin autoload -Uz add-zle-hook-widget"),
        QStringLiteral("function __quillmere_preexec() { ") + zshTitle(QStringLiteral("BUSY")) + QStringLiteral(" }"),
        QStringLiteral("function __quillmere_precmd() {"),
        // Hands back the user's PROMPT_SP, held off for the first prompt only.
        QStringLiteral("  if (( ${+__quillmere_prompt_sp} )); then"),
        QStringLiteral("    (( __quillmere_prompt_sp )) && setopt prompt_sp"),
        QStringLiteral("    unset __quillmere_prompt_sp"),
        QStringLiteral("  fi"),
        QStringLiteral("  ") + zshTitle(QStringLiteral("READY")),
        QStringLiteral("}"),
        QStringLiteral("function __quillmere_zle_state() {"),
        QStringLiteral("  if [[ -n \"$BUFFER\" ]]; then"),
        QStringLiteral("    ") + zshTitle(QStringLiteral("DRAFT")),
        QStringLiteral("  else"),
        QStringLiteral("    ") + zshTitle(QStringLiteral("READY")),
        QStringLiteral("  fi"),
        QStringLiteral("}"),
        QStringLiteral("add-zsh-hook -d preexec __quillmere_preexec >/dev/null 2>&1 || true"),
        QStringLiteral("add-zsh-hook -d precmd __quillmere_precmd >/dev/null 2>&1 || true"),
        QStringLiteral("add-zsh-hook preexec __quillmere_preexec"),
        QStringLiteral("add-zsh-hook precmd __quillmere_precmd"),
        QStringLiteral("add-zle-hook-widget -d line-init __quillmere_zle_state >/dev/null 2>&1 || true"),
        QStringLiteral("add-zle-hook-widget -d line-pre-redraw __quillmere_zle_state >/dev/null 2>&1 || true"),
        QStringLiteral("add-zle-hook-widget line-init __quillmere_zle_state"),
        QStringLiteral("add-zle-hook-widget line-pre-redraw __quillmere_zle_state"),
    };
    return lines.join(u'\n');
}

QString zshFile(const QString& fileName, const QString& wrapperWord) {
    const QString user = QStringLiteral("${__quillmere_user_zdotdir}");
    QStringList lines{
        // The first file read takes the token and the user's folder out of the
        // environment, so no program the shell starts inherits them.
        QStringLiteral("if (( ! ${+__quillmere_token} )); then"),
        QStringLiteral("  typeset -g __quillmere_token=\"${") + ShellStartupWrapper::tokenVariable +
            QStringLiteral("-}\""),
        QStringLiteral("  typeset -g __quillmere_user_zdotdir=\"${") + ShellStartupWrapper::userZDOTDIRVariable +
            QStringLiteral(":-${HOME}}\""),
        QStringLiteral("  unset ") + ShellStartupWrapper::tokenVariable + u' ' +
            ShellStartupWrapper::userZDOTDIRVariable,
        QStringLiteral("fi"),
        QStringLiteral("if [[ -r \"") + user + u'/' + fileName + QStringLiteral("\" ]]; then"),
        QStringLiteral("  ZDOTDIR=\"") + user + u'"',
        QStringLiteral("  source \"") + user + u'/' + fileName + u'"',
        // The user's file may move ZDOTDIR; the next file is sought there.
        QStringLiteral("  typeset -g __quillmere_user_zdotdir=\"${ZDOTDIR:-${HOME}}\""),
        QStringLiteral("fi"),
        zshHookBlock() + u'\n',
    };
    if (fileName == QStringLiteral(".zlogin")) {
        // The last file zsh reads at login: hand ZDOTDIR back for good. The first
        // prompt goes without PROMPT_SP: whatever the terminal held before the
        // shell started (a card drawn at another width) is no partial line of the user's.
        lines << QStringLiteral("ZDOTDIR=\"") + user + u'"' << QStringLiteral("unset __quillmere_user_zdotdir")
              << QStringLiteral(
                     "[[ -o prompt_sp ]] && typeset -gi __quillmere_prompt_sp=1 || typeset -gi "
                     "__quillmere_prompt_sp=0")
              << QStringLiteral("setopt no_prompt_sp");
    } else {
        lines << QStringLiteral("if [[ -o RCS ]]; then") << QStringLiteral("  ZDOTDIR=") + wrapperWord
              << QStringLiteral("else") << QStringLiteral("  ZDOTDIR=\"") + user + u'"'
              << QStringLiteral("  unset __quillmere_user_zdotdir") << QStringLiteral("fi");
    }
    return lines.join(u'\n');
}

QString bashTitle(const QString& state) {
    return QStringLiteral("printf '\\033]0;") + kMarkerPrefix + QStringLiteral("%s__") + state +
           QStringLiteral("__\\007' \"$__quillmere_token\"");
}

// bash reads an --rcfile only when it is not a login shell, so the file reads what
// a login shell would, in bash's order, before its hooks. bash has no hook for an
// edit of the line: it announces no draft.
QString bashFile() {
    const QStringList lines{
        QStringLiteral("__quillmere_token=\"${") + ShellStartupWrapper::tokenVariable + QStringLiteral("-}\""),
        QStringLiteral("unset ") + ShellStartupWrapper::tokenVariable + u' ' + ShellStartupWrapper::userZDOTDIRVariable,
        QStringLiteral("if [ -r /etc/profile ]; then . /etc/profile; fi"),
        QStringLiteral("for __quillmere_file in \"$HOME/.bash_profile\" \"$HOME/.bash_login\" \"$HOME/.profile\"; do"),
        QStringLiteral("  if [ -r \"$__quillmere_file\" ]; then . \"$__quillmere_file\"; break; fi"),
        QStringLiteral("done"),
        QStringLiteral("unset __quillmere_file"),
        // A prompt is on its way: busy until it is drawn. Ready is the prompt's last, unprinted
        // part, so a line typed once it shows starts after the prompt; set again each time,
        // after the user's own prompt commands, which may have set the prompt afresh.
        QStringLiteral("__quillmere_ready=\"\\[\\e]0;") + kMarkerPrefix +
            QStringLiteral("${__quillmere_token}__READY__\\a\\]\""),
        QStringLiteral("__quillmere_precmd() {"),
        QStringLiteral("  local status=$?"),
        QStringLiteral("  ") + bashTitle(QStringLiteral("BUSY")),
        QStringLiteral("  PS1=\"${PS1%\"$__quillmere_ready\"}$__quillmere_ready\""),
        QStringLiteral("  return $status"),
        QStringLiteral("}"),
        // Last, after the user's own prompt commands, array or not.
        QStringLiteral("if [[ \"$(declare -p PROMPT_COMMAND 2>/dev/null)\" == \"declare -a\"* ]]; then"),
        QStringLiteral("  PROMPT_COMMAND+=(__quillmere_precmd)"),
        QStringLiteral("else"),
        QStringLiteral("  PROMPT_COMMAND=\"${PROMPT_COMMAND:+${PROMPT_COMMAND}$'\\n'}__quillmere_precmd\""),
        QStringLiteral("fi"),
        // Shown once a command line is read, before it runs.
        QStringLiteral("PS0=\"${PS0-}\\e]0;") + kMarkerPrefix + QStringLiteral("${__quillmere_token}__BUSY__\\a\""),
    };
    return lines.join(u'\n') + u'\n';
}

// Makes a fresh folder for `files` (name, content) in `temporaryDirectory`; nothing is
// left behind on failure.
std::expected<QString, FileSystemError> makeFolder(const QString& temporaryDirectory, const QString& prefix,
                                                   const QList<std::pair<QString, QString>>& files) {
    // mkdtemp makes the folder 0700 under a fresh name, never one that was there.
    QByteArray pattern = QFile::encodeName(QDir(temporaryDirectory).filePath(prefix + QStringLiteral("XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(FileSystemError{QFile::decodeName(pattern), errno});
    const QString folder = QFile::decodeName(pattern);
    for (const auto& [name, content] : files) {
        const QString path = QDir(folder).filePath(name);
        const auto written =
            LocalDataProtection::write(content.toUtf8(), path, LocalDataProtection::trustedRootFor(path));
        if (!written) {
            QDir(folder).removeRecursively();
            return std::unexpected(written.error());
        }
    }
    return folder;
}

}  // namespace

const QString ShellStartupWrapper::tokenVariable = QStringLiteral("QUILLMERE_SHELL_TOKEN");
const QString ShellStartupWrapper::userZDOTDIRVariable = QStringLiteral("QUILLMERE_USER_ZDOTDIR");
const QString ShellStartupWrapper::commandStartupFileName = QStringLiteral(".zshenv");

ShellStartupWrapper::~ShellStartupWrapper() { removeFolders(); }

void ShellStartupWrapper::removeFolders() {
    for (const auto& [kind, folder] : m_folders) remove(folder);
    m_folders.clear();
    remove(m_commandFolder);
    m_commandFolder.clear();
}

const QStringList& ShellStartupWrapper::startupFileNames(LoginShellKind kind) {
    static const QStringList zsh{".zshenv", ".zprofile", ".zshrc", ".zlogin"};
    static const QStringList bash{"bashrc"};
    static const QStringList none;
    switch (kind) {
    case LoginShellKind::zsh: return zsh;
    case LoginShellKind::bash: return bash;
    case LoginShellKind::posix: break;
    }
    return none;
}

QString ShellStartupWrapper::marker(const QString& token, const QString& state) {
    return kMarkerPrefix + token + QStringLiteral("__") + state + QStringLiteral("__");
}

std::expected<QString, ShellQuoteError> ShellStartupWrapper::startupFileContent(LoginShellKind kind,
                                                                                const QString& fileName,
                                                                                const QString& wrapperFolder) {
    const auto wrapperWord = ShellQuote::word(wrapperFolder);
    if (!wrapperWord) return std::unexpected(wrapperWord.error());
    if (kind == LoginShellKind::bash) return bashFile();
    return zshFile(fileName, *wrapperWord);
}

std::expected<QString, FileSystemError> ShellStartupWrapper::folder(LoginShellKind kind,
                                                                    const QString& temporaryDirectory) {
    if (const auto found = m_folders.find(kind); found != m_folders.end()) {
        if (stillWhole(found->second, startupFileNames(kind))) return found->second;
        m_folders.erase(found);
    }
    const auto created = create(kind, temporaryDirectory);
    if (created) m_folders.emplace(kind, *created);
    return created;
}

std::expected<QString, FileSystemError> ShellStartupWrapper::commandFolder(const QString& temporaryDirectory) {
    if (!m_commandFolder.isEmpty() && stillWhole(m_commandFolder, {commandStartupFileName})) return m_commandFolder;
    const auto created = createCommandFolder(temporaryDirectory);
    if (created) m_commandFolder = *created;
    return created;
}

QString ShellStartupWrapper::commandStartupFileContent() {
    const QString user = QStringLiteral("${") + userZDOTDIRVariable + u'}';
    const QString file = QStringLiteral("\"${ZDOTDIR:-${HOME}}/.zshenv\"");
    const QStringList lines{
        // zsh reads every later file from $ZDOTDIR as it stands then: the user's own from here on.
        QStringLiteral("if (( ${+") + userZDOTDIRVariable + QStringLiteral("} )); then"),
        QStringLiteral("  ZDOTDIR=\"") + user + u'"',
        QStringLiteral("else"),
        QStringLiteral("  unset ZDOTDIR"),
        QStringLiteral("fi"),
        QStringLiteral("unset ") + userZDOTDIRVariable,
        QStringLiteral("if [[ -r ") + file + QStringLiteral(" ]]; then"),
        QStringLiteral("  source ") + file,
        QStringLiteral("fi"),
    };
    return lines.join(u'\n') + u'\n';
}

bool ShellStartupWrapper::stillWhole(QString& folder, const QStringList& names) {
    bool whole = true;
    for (const QString& name : names) whole = whole && QFileInfo(QDir(folder).filePath(name)).isFile();
    if (whole) return true;
    // Cleaned out of the temporary directory under us.
    remove(folder);
    folder.clear();
    return false;
}

std::expected<QString, FileSystemError> ShellStartupWrapper::create(LoginShellKind kind,
                                                                    const QString& temporaryDirectory) {
    // mkdtemp makes the folder 0700 under a fresh name, never one that was there.
    QByteArray pattern = QFile::encodeName(QDir(temporaryDirectory).filePath(QStringLiteral("quillmere-shell-XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(FileSystemError{QFile::decodeName(pattern), errno});
    const QString folder = QFile::decodeName(pattern);
    for (const QString& name : startupFileNames(kind)) {
        const auto content = startupFileContent(kind, name, folder);
        if (!content) {
            remove(folder);
            return std::unexpected(FileSystemError{folder, EINVAL});
        }
        const QString path = QDir(folder).filePath(name);
        const auto written =
            LocalDataProtection::write(content->toUtf8(), path, LocalDataProtection::trustedRootFor(path));
        if (!written) {
            remove(folder);
            return std::unexpected(written.error());
        }
    }
    return folder;
}

std::expected<QString, FileSystemError> ShellStartupWrapper::createCommandFolder(const QString& temporaryDirectory) {
    return makeFolder(temporaryDirectory, QStringLiteral("quillmere-command-"),
                      {{commandStartupFileName, commandStartupFileContent()}});
}

void ShellStartupWrapper::remove(const QString& folder) {
    if (folder.isEmpty()) return;
    QDir(folder).removeRecursively();
}

}  // namespace qm
