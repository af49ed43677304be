#pragma once

#include <QList>
#include <QString>

namespace qm {

// The composer's text as read from one screen row.
struct TerminalComposerPreviewPart {
    QString text;
    // Continues the previous row's text without a break (a soft wrap).
    bool continuesPreviousPhysicalRow = false;

    friend bool operator==(const TerminalComposerPreviewPart&, const TerminalComposerPreviewPart&) = default;
};

}  // namespace qm

namespace qm::TerminalComposerPreviewPolicy {

// The parts as one line: a space between rows that a soft wrap does not join,
// every run of white space made one space, trimmed.
QString join(const QList<TerminalComposerPreviewPart>& parts);

// Lower-cased, white space and U+0000 dropped: the form in which a prompt is
// sought in a composer preview.
QString comparisonText(const QString& text);

}  // namespace qm::TerminalComposerPreviewPolicy
