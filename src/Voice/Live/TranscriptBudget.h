#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

namespace qm {

// How much of one turn's transcription of one speaker the Live client passes on. A turn's
// transcription far longer than anyone says at once is cut at `maximumTurnCharacters`:
// everything after it would only be re-read, shown and kept by the session on the main
// thread. The bound stays above what the gate reads as the user's words, so a cut text is
// still too long to authorise anything. A plain value; its owner serialises the calls.
class TranscriptBudget {
public:
    static constexpr qsizetype maximumTurnCharacters = 24'000;

    struct Kept {
        // What of the fragment fits; none when nothing does.
        std::optional<QString> text;
        // Characters of the fragment that were dropped.
        qsizetype dropped = 0;
        // This fragment is the first of the turn that did not fit whole.
        bool firstCut = false;
    };

    Kept take(const QString& fragment);
    // The next fragment begins a new turn.
    void endTurn() {
        m_used = 0;
        m_cut = false;
    }
    qsizetype used() const { return m_used; }

private:
    qsizetype m_used = 0;
    bool m_cut = false;
};

}  // namespace qm
