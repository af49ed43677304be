#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

#include "Foundation/Files/LocalDataProtection.h"

namespace qm {
namespace {

struct Names {
    QString wrapperVariable;  // holds the wrapper folder
    QString userVariable;     // holds the user's own startup folder
    QString preexec;
    QString precmd;
    QString zleState;
};

Names namesFor(const QString& token) {
    const QString lower = token.toLower();
    return {QStringLiteral("__quillmere_wrapper_") + lower, QStringLiteral("__quillmere_user_zdotdir_") + lower,
            QStringLiteral("__quillmere_preexec_") + lower, QStringLiteral("__quillmere_precmd_") + lower,
            QStringLiteral("__quillmere_zle_state_") + lower};
}

QString setTitle(const QString& marker) {
    return QStringLiteral("print -n -- $'\\e]0;") + marker + QStringLiteral("\\a'");
}

}  // namespace

const QStringList& ShellStartupWrapper::startupFileNames() {
    static const QStringList names{".zshenv", ".zprofile", ".zshrc", ".zlogin"};
    return names;
}

QString ShellStartupWrapper::folderName(const QString& token) { return QStringLiteral("quillmere-zsh-") + token; }

QString ShellStartupWrapper::marker(const QString& token, const QString& state) {
    return QStringLiteral("__QUIL_SHELL_STATE__") + token + QStringLiteral("__") + state + QStringLiteral("__");
}

QString ShellStartupWrapper::hookBlock(const QString& token) {
    const Names n = namesFor(token);
    const QString busy = marker(token, QStringLiteral("BUSY"));
    const QString draft = marker(token, QStringLiteral("DRAFT"));
    const QString ready = marker(token, QStringLiteral("READY"));
    // Each hook is removed before it is added, so however many of the files
    // run, it is registered once.
    const QStringList lines{
        QStringLiteral("builtin autoload -Uz add-zsh-hook"),
        QStringLiteral("builtin autoload -Uz add-zle-hook-widget"),
        QStringLiteral("function ") + n.preexec + QStringLiteral("() { ") + setTitle(busy) + QStringLiteral(" }"),
        QStringLiteral("function ") + n.precmd + QStringLiteral("() { ") + setTitle(ready) + QStringLiteral(" }"),
        QStringLiteral("function ") + n.zleState + QStringLiteral("() {"),
        QStringLiteral("  if [[ -n \"$BUFFER\" ]]; then"),
        QStringLiteral("    ") + setTitle(draft),
        QStringLiteral("  else"),
        QStringLiteral("    ") + setTitle(ready),
        QStringLiteral("  fi"),
        QStringLiteral("}"),
        QStringLiteral("add-zsh-hook -d preexec ") + n.preexec + QStringLiteral(" >/dev/null 2>&1 || true"),
        QStringLiteral("add-zsh-hook -d precmd ") + n.precmd + QStringLiteral(" >/dev/null 2>&1 || true"),
        QStringLiteral("add-zsh-hook preexec ") + n.preexec,
        QStringLiteral("add-zsh-hook precmd ") + n.precmd,
        QStringLiteral("add-zle-hook-widget -d line-init ") + n.zleState + QStringLiteral(" >/dev/null 2>&1 || true"),
        QStringLiteral("add-zle-hook-widget -d line-pre-redraw ") + n.zleState +
            QStringLiteral(" >/dev/null 2>&1 || true"),
        QStringLiteral("add-zle-hook-widget line-init ") + n.zleState,
        QStringLiteral("add-zle-hook-widget line-pre-redraw ") + n.zleState,
    };
    return lines.join(u'\n');
}

std::expected<QString, ShellQuoteError> ShellStartupWrapper::startupFileContent(const QString& fileName,
                                                                                const QString& token,
                                                                                const QString& wrapperFolder,
                                                                                const QString& userStartupFolder) {
    const auto wrapperWord = ShellQuote::word(wrapperFolder);
    if (!wrapperWord) return std::unexpected(wrapperWord.error());
    const auto userWord = ShellQuote::word(userStartupFolder);
    if (!userWord) return std::unexpected(userWord.error());
    const Names n = namesFor(token);
    const QString userFolder = QStringLiteral("${") + n.userVariable + u'}';
    QStringList lines{
        QStringLiteral("typeset -g ") + n.wrapperVariable + u'=' + *wrapperWord,
        QStringLiteral("typeset -g ") + n.userVariable + QStringLiteral("=${") + n.userVariable + QStringLiteral(":-") +
            *userWord + u'}',
        QStringLiteral("if [[ -r \"") + userFolder + u'/' + fileName + QStringLiteral("\" ]]; then"),
        QStringLiteral("  ZDOTDIR=\"") + userFolder + u'"',
        QStringLiteral("  source \"") + userFolder + u'/' + fileName + u'"',
        // The user's file may move ZDOTDIR; the next file is sought there.
        QStringLiteral("  typeset -g ") + n.userVariable + QStringLiteral("=\"${ZDOTDIR:-${HOME}}\""),
        QStringLiteral("fi"),
        hookBlock(token) + u'\n',
    };
    if (fileName == QStringLiteral(".zlogin")) {
        // The last file zsh reads at login: hand ZDOTDIR back for good.
        lines << QStringLiteral("ZDOTDIR=\"") + userFolder + u'"'
              << QStringLiteral("unset ") + n.wrapperVariable + u' ' + n.userVariable;
    } else {
        lines << QStringLiteral("if [[ -o RCS ]]; then")
              << QStringLiteral("  ZDOTDIR=\"${") + n.wrapperVariable + QStringLiteral("}\"") << QStringLiteral("else")
              << QStringLiteral("  ZDOTDIR=\"") + userFolder + u'"'
              << QStringLiteral("  unset ") + n.wrapperVariable + u' ' + n.userVariable << QStringLiteral("fi");
    }
    return lines.join(u'\n');
}

std::expected<QString, FileSystemError> ShellStartupWrapper::create(const QString& token,
                                                                    const std::optional<QString>& originalZDOTDIR,
                                                                    const QString& homeDirectory,
                                                                    const QString& temporaryDirectory) {
    const QString folder = QDir(temporaryDirectory).filePath(folderName(token));
    const QByteArray nativeFolder = QFile::encodeName(folder);
    // Not its parents, and never a folder that is already there: the name is
    // predictable in a shared temporary directory.
    if (::mkdir(nativeFolder.constData(), 0700) != 0) return std::unexpected(FileSystemError{folder, errno});
    if (::chmod(nativeFolder.constData(), 0700) != 0) {
        const int error = errno;
        remove(folder);
        return std::unexpected(FileSystemError{folder, error});
    }

    const QString userStartupFolder = originalZDOTDIR.value_or(homeDirectory);
    for (const QString& name : startupFileNames()) {
        const auto content = startupFileContent(name, token, folder, userStartupFolder);
        if (!content) {
            remove(folder);
            return std::unexpected(FileSystemError{folder, EINVAL});
        }
        const auto written = writeStartupFile(name, *content, folder);
        if (!written) {
            remove(folder);
            return std::unexpected(written.error());
        }
    }
    return folder;
}

std::expected<void, FileSystemError> ShellStartupWrapper::writeStartupFile(const QString& name, const QString& content,
                                                                           const QString& folder) {
    const QString path = QDir(folder).filePath(name);
    return LocalDataProtection::write(content.toUtf8(), path, LocalDataProtection::trustedRootFor(path));
}

void ShellStartupWrapper::remove(const QString& folder) {
    if (folder.isEmpty()) return;
    QDir(folder).removeRecursively();
}

}  // namespace qm
