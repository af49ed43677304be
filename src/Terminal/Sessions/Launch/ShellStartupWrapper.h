#pragma once

#include <expected>
#include <map>

#include <QString>
#include <QStringList>

#include "Core/Execution/LoginShell.h"
#include "Foundation/Files/FileSystemError.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

// The private startup folders of terminal cards, each made once for the whole run and
// shared by every card. A plain shell's, one per shell family: zsh starts with ZDOTDIR
// pointing here, bash with --rcfile naming the folder's file; the files source the user's
// own startup files and then install hooks that set the window title to a marker of the
// prompt state. The files hold no secret: each shell takes its session's token, which no
// other program can guess to forge a marker, from the environment and keeps it unexported.
// An agent's login zsh starts from the command folder: zsh finds a startup file there, so
// it never runs its new-user set-up on the agent's terminal for a user who has none, and
// the file hands ZDOTDIR back before the user's own files are read.
// Main thread only; the folders are removed when the wrapper is destroyed.
class ShellStartupWrapper {
public:
    // Holds the session's token until the shell takes it.
    static const QString tokenVariable;
    // Holds the user's own zsh startup folder until zsh takes it. An agent's zsh that is not
    // given it leaves ZDOTDIR unset, as the user's own shell has it.
    static const QString userZDOTDIRVariable;
    // The one file of the command folder.
    static const QString commandStartupFileName;

    ShellStartupWrapper() = default;
    ~ShellStartupWrapper();
    ShellStartupWrapper(const ShellStartupWrapper&) = delete;
    ShellStartupWrapper& operator=(const ShellStartupWrapper&) = delete;

    // The files a shell of `kind` reads from the folder, in its order; none for a
    // shell whose startup is not guarded.
    static const QStringList& startupFileNames(LoginShellKind kind);
    // The window title that announces `state` ("BUSY", "DRAFT" or "READY").
    static QString marker(const QString& token, const QString& state);
    // The content of one startup file; a folder path holding a NUL cannot be written
    // into it.
    static std::expected<QString, ShellQuoteError> startupFileContent(LoginShellKind kind, const QString& fileName,
                                                                      const QString& wrapperFolder);

    // The folder for `kind`, made (0700, under a name nobody can foresee) in
    // `temporaryDirectory`, which must exist, on first use, and made again when a
    // file of it went missing. Nothing is left behind on failure.
    std::expected<QString, FileSystemError> folder(LoginShellKind kind, const QString& temporaryDirectory);
    // The folder an agent's login zsh starts from (ZDOTDIR), made the same way.
    std::expected<QString, FileSystemError> commandFolder(const QString& temporaryDirectory);
    // The content of the command folder's file.
    static QString commandStartupFileContent();
    // Removes the folders now, once every shell that read them is ended: a process that
    // ends without unwinding leaves none behind. The next shell makes its folder again.
    void removeFolders();

private:
    static std::expected<QString, FileSystemError> create(LoginShellKind kind, const QString& temporaryDirectory);
    static std::expected<QString, FileSystemError> createCommandFolder(const QString& temporaryDirectory);
    static void remove(const QString& folder);
    // Whether `folder` still holds every one of `names`; forgets and removes it when not.
    static bool stillWhole(QString& folder, const QStringList& names);

    std::map<LoginShellKind, QString> m_folders;
    QString m_commandFolder;
};

}  // namespace qm
