#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// The session policy file a bounded cua-driver daemon reads as YAML: which tools it may
// run, on which applications' windows, where it may write screenshots, and when the
// session ends. One schema serves the background daemons of coding agents and the
// per-application daemon of computer control; they differ only in `Terms`. Pure.
namespace qm::CuaSessionManifest {

struct Terms {
    int expiresAfterMinutes = 0;
    int idleTimeoutMinutes = 0;
    // The per-application file sets the apps apart from what follows by an empty line;
    // the background file does not. The daemon reads both the same.
    bool emptyLineAfterApps = false;
};

// A background daemon's session: two hours, twenty idle minutes.
inline constexpr Terms background{120, 20, false};
// The per-application daemon's session: eight hours, thirty idle minutes.
inline constexpr Terms perApplication{480, 30, true};

// The name every daemon runtime folder begins with, directly inside the user's runtime folder.
inline constexpr auto runtimeFolderPrefix = "quillmere-cua-";

// Whether the daemon may write screenshots into `directory`: it lies in a daemon runtime
// folder directly inside `runtimeRoot` (the user's $XDG_RUNTIME_DIR) and holds no "..".
// An empty or relative root admits nothing.
bool isScreenshotDirectory(const QString& directory, const QString& runtimeRoot);

// The policy text for these applications, each written as given (callers trim and
// deduplicate), with a files section only when `screenshotDirectory` passes
// `isScreenshotDirectory`. Lines are joined by line feeds, with none after the last.
QString text(const QStringList& appIds, const std::optional<QString>& screenshotDirectory, const QString& runtimeRoot,
             const Terms& terms);

// A YAML double-quoted scalar. Backslash, double quote, line feed and carriage return
// take their usual escapes; every other character YAML does not print literally (C0 and
// C1 controls, DEL, the Unicode line and paragraph separators, the byte-order mark and
// the non-characters U+FFFE/U+FFFF) is escaped too, so no value can end the scalar, the
// line or the document. A lone surrogate is written as U+FFFD, as UTF-8 would.
QString quoted(const QString& value);

}  // namespace qm::CuaSessionManifest
