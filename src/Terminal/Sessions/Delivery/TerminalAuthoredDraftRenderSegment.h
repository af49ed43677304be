#pragma once

#include <QString>

namespace qm {

// A digest of one piece of the text the application expects a composer to show:
// enough to recognise the piece on screen without keeping the text.
struct TerminalAuthoredDraftRenderSegment {
    // Bytes of the piece's canonical data (no white space, no NUL).
    qsizetype canonicalByteCount = 0;
    // 64 lower-case hex digits, salted per session.
    QString digest;

    friend bool operator==(const TerminalAuthoredDraftRenderSegment&,
                           const TerminalAuthoredDraftRenderSegment&) = default;
};

}  // namespace qm
