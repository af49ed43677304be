#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

namespace qm {

// The voice model's system instruction: the fixed base text, then the canvas,
// notes, habits and recent conversation as quoted data blocks.
namespace VoiceSystemPrompt {

QString baseText();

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
