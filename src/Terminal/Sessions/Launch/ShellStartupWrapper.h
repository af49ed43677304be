#pragma once

#include <expected>
#include <optional>

#include <QString>

#include "Foundation/Files/FileSystemError.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

// The private zsh startup folder of a plain shell card. zsh starts with
// ZDOTDIR pointing here; each file sources the user's own file of the same
// name and then installs hooks that set the window title to a marker of the
// prompt state, carrying the session's token so no other program can forge it.
class ShellStartupWrapper {
public:
    // The four files zsh reads from ZDOTDIR, in its order.
    static const QStringList& startupFileNames();

    // "quillmere-zsh-" and the token.
    static QString folderName(const QString& token);
    // The window title that announces `state` ("BUSY", "DRAFT" or "READY").
    static QString marker(const QString& token, const QString& state);
    // The hook functions and their registrations, the same in every file.
    static QString hookBlock(const QString& token);
    // The content of one startup file; a folder path holding a NUL cannot be written
    // into it.
    static std::expected<QString, ShellQuoteError> startupFileContent(const QString& fileName, const QString& token,
                                                                      const QString& wrapperFolder,
                                                                      const QString& userStartupFolder);

    // Creates the folder (0700) in `temporaryDirectory`, which must exist, and
    // writes the four files; a folder of that name already there is an error.
    // The user's startup folder is `originalZDOTDIR` when given, else
    // `homeDirectory`. Nothing is left behind on failure.
    static std::expected<QString, FileSystemError> create(const QString& token,
                                                          const std::optional<QString>& originalZDOTDIR,
                                                          const QString& homeDirectory,
                                                          const QString& temporaryDirectory);
    // Writes one file atomically as UTF-8 with mode 0600.
    static std::expected<void, FileSystemError> writeStartupFile(const QString& name, const QString& content,
                                                                 const QString& folder);
    // Removes the folder; a failure is ignored.
    static void remove(const QString& folder);
};

}  // namespace qm
