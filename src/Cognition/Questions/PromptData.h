#pragma once

#include <QString>
#include <QStringList>

// Text from outside the application (terminal screens, window and control
// labels, accessibility state, page text) made safe to stand inside a prompt
// block: control and bidirectional-override characters go, the text is cut to
// its cap, and anything that looks like the block's own end marker is defused,
// so the data can neither close its block early nor hide characters from a
// reader. The user's own words never pass through here: they go in verbatim.
// Pure; any thread.
namespace qm::PromptData {

// Which end of a long text survives the cap.
enum class Keep { first, last };

// Control characters other than line break and tab, bidirectional controls and
// zero-width characters removed.
QString cleaned(const QString& text);
// The first or last `count` user-perceived characters.
QString capped(const QString& text, qsizetype count, Keep keep);

// Data that goes between "<tag>" and "</tag>": cleaned, capped, and with every
// look-alike of "</tag" (any case, spaces inside, full-width brackets or
// slashes) turned into "&lt;/tag" so the model still sees the words.
QString tagged(const QString& tag, const QString& text, qsizetype cap, Keep keep = Keep::first);
// Data that goes between two "---" fence lines: cleaned, capped, and a line
// made only of dashes loses its fence look (every "-" becomes "‐").
QString fenced(const QString& text, qsizetype cap, Keep keep);
// A label that goes on one prompt line (a title, an application name): cleaned,
// line breaks and tabs turned into spaces, capped to its first `cap` characters.
QString line(const QString& text, qsizetype cap = 200);
QStringList lines(const QStringList& texts, qsizetype cap = 200);

}  // namespace qm::PromptData
