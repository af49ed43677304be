#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

namespace qm {

// The voice model's system instruction: the fixed base text, then the canvas,
// notes, habits and recent conversation as quoted data blocks.
namespace VoiceSystemPrompt {

QString baseText();

// How many of the newest notes the prompt considers, and how many characters of
// notes it carries at most: newest first, a note that would pass the total is left out.
inline constexpr qsizetype promptNoteCount = 12;
inline constexpr qsizetype promptNotesMaxCharacters = 4000;

struct Context {
    QJsonArray canvasOverview;
    QStringList notes;
    QString habitSummary;
    QStringList recentTranscript;
};

// One line per canvas card, as the voice model reads it.
QString canvasLine(const QJsonObject& item);
// Replaces "<" and ">" so no data can open or close a context-data tag.
QString escaped(const QString& content);
QString build(const Context& context);

}  // namespace VoiceSystemPrompt
}  // namespace qm
