#pragma once

#include <QString>
#include <QStringList>

// What a diagnostic text may show of the user's machine once it leaves the process (the
// log, a crash report): the home folder as "~", never a key. Pure; any thread.
namespace qm::LogRedaction {

// What stands where a secret was.
inline constexpr char kRedactedMark[] = "[redacted]";

// `text` with each of `secrets` (as written and percent-encoded) and anything spelled
// like a Google API key replaced by kRedactedMark, and the home folder written as "~".
// `home` empty: the user's own home folder. A home of "/" is left alone: every path
// would read as the home's.
QString redacted(const QString& text, const QStringList& secrets = {}, const QString& home = {});

}  // namespace qm::LogRedaction
