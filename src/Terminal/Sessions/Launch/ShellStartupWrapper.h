#pragma once

#include <expected>
#include <map>

#include <QString>
#include <QStringList>

#include "Core/Execution/LoginShell.h"
#include "Foundation/Files/FileSystemError.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

// The private startup folder of plain shell cards, one per shell family for the whole
// run and shared by every card. zsh starts with ZDOTDIR pointing here, bash with
// --rcfile naming the folder's file; the files source the user's own startup files
// and then install hooks that set the window title to a marker of the prompt state.
// The files hold no secret: each shell takes its session's token, which no other
// program can guess to forge a marker, from the environment and keeps it unexported.
// Main thread only; the folders are removed when the wrapper is destroyed.
class ShellStartupWrapper {
public:
    // Holds the session's token until the shell takes it.
    static const QString tokenVariable;
    // Holds the user's own zsh startup folder until zsh takes it.
    static const QString userZDOTDIRVariable;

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
    // Removes the folders now, once every shell that read them is ended: a process that
    // ends without unwinding leaves none behind. The next shell makes its folder again.
    void removeFolders();

private:
    static std::expected<QString, FileSystemError> create(LoginShellKind kind, const QString& temporaryDirectory);
    static void remove(const QString& folder);

    std::map<LoginShellKind, QString> m_folders;
};

}  // namespace qm
