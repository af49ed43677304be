#pragma once

#include <QString>

namespace qm {

// What to do with the text an editor already holds before a message is submitted
// into it. Pure.
struct ComposerSubmissionPlan {
    enum class Kind {
        empty,               // nothing but structural placeholders
        holdsMessage,        // already shows exactly the message
        draftInsideMessage,  // the draft is part of the message
        otherDraft,          // unrelated text, to be set aside first
        draftTooLong,        // too long to set aside safely
    };

    // Longest draft, in UTF-16 units, that may be set aside and put back.
    static constexpr qsizetype maximumDraftLength = 2000;

    Kind kind = Kind::empty;
    // The draft, trimmed of structural placeholders: for `otherDraft` only.
    QString draft;

    static ComposerSubmissionPlan plan(const QString& currentValue, const QString& message);

    friend bool operator==(const ComposerSubmissionPlan&, const ComposerSubmissionPlan&) = default;
};

}  // namespace qm
