#pragma once

#include <expected>

#include <QString>
#include <QStringList>

namespace qm {

// A word zsh cannot be given: argv and the shell's -c text end at the first NUL, so
// the command would be cut short rather than run as written.
enum class ShellQuoteError { nulCharacter };

QString describe(ShellQuoteError error);

// The one quoting of words for zsh: each word in single quotes, every single quote
// inside written as '\'' (close, escaped quote, reopen), so nothing in a word is
// expanded, split or read as syntax. The empty word is ''.
namespace ShellQuote {

std::expected<QString, ShellQuoteError> word(const QString& text);
// The words quoted one by one and joined by single spaces, the first word first.
std::expected<QString, ShellQuoteError> commandLine(const QStringList& words);

}  // namespace ShellQuote
}  // namespace qm
