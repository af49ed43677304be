#pragma once

#include <optional>

#include <QString>

namespace qm {

class TranscriptTerminalView;

// What a terminal view reports about its child process to its owner.
class TerminalProcessDelegate {
public:
    virtual ~TerminalProcessDelegate() = default;
    // The program set the window title (every time, even to the same text).
    virtual void setTerminalTitle(TranscriptTerminalView& source, const QString& title) = 0;
    // The child ended; the exit code is absent when a signal ended it.
    virtual void processTerminated(TranscriptTerminalView& source, std::optional<int> exitCode) = 0;
};

}  // namespace qm
