#pragma once

#include <QString>

// Text from outside the application (a terminal's screen, an agent's answer) made
// fit to show or speak.
namespace qm::DisplayText {

// The bidirectional controls that can reorder what a reader sees: U+061C, U+200E,
// U+200F, U+202A to U+202E and U+2066 to U+2069.
bool isBidiControl(char32_t c);
// A character that can start a new line or field wherever text is quoted or sent
// (control characters, line and paragraph separators) or reorder what a reader sees
// (bidirectional controls).
bool isLineBreakingOrBidiControl(char32_t c);
// Control characters (Unicode category Cc) and bidirectional controls removed.
QString withoutControlOrBidiCharacters(const QString& text);
// The same, and the zero-width characters that hide inside a word (U+200B to U+200D,
// U+2060, U+FEFF) removed too: outside text fit for a notice's title or message.
QString withoutHiddenCharacters(const QString& text);
// One line to show in a label, menu row or title: each character that
// `isLineBreakingOrBidiControl` names becomes a space, so nothing can reorder or break it.
QString singleLine(const QString& text);
// A folder's name as a user reads it: the last component of its path ("app" for
// "/home/me/app/", "/" for the root), one safe line.
QString folderName(const QString& path);
// Every character but line feed and tab that `isLineBreakingOrBidiControl` names written
// as its code point ("<U+202E>"), so a reader sees it is there instead of what it does.
// Line feeds stay line breaks: text shown whole keeps its lines.
QString withControlsShown(const QString& text);
// The first `count` user-perceived characters; the whole text when it has no more.
QString leadingGraphemes(const QString& text, qsizetype count);
qsizetype graphemeCount(const QString& text);

}  // namespace qm::DisplayText
