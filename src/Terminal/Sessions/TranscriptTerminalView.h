#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

#include "Foundation/Runtime/Clock.h"
#include "Terminal/Pty/PseudoTerminal.h"
#include "Vt/VtEmulator.h"

namespace qm {

class TerminalProcessDelegate;

// A wheel turn over the terminal, in view coordinates (y grows downwards).
struct TerminalWheelEvent {
    double deltaY = 0;  // positive: away from the user (scroll up)
    QPointF location;
    bool shift = false;
    bool meta = false;
    bool control = false;
    // The event belongs to the view's own window.
    bool inViewWindow = true;
};

// The model of one terminal card: an emulator bound to a child process on a
// pseudo-terminal, with the taps the owning session needs. Every chunk of
// output is shown on the emulator first and then handed to the transcript sink;
// pastes and wheel turns that reach the program leave through the user input sink.
// Main thread only.
class TranscriptTerminalView : public QObject {
    Q_OBJECT

public:
    // The owner's answer to a plain left click on screen cell (row, column): true when consumed.
    using PromptClickHandler = std::function<bool(int row, int column)>;
    // The owner's taps on the bytes that pass.
    struct Sinks {
        std::function<void(QByteArrayView)> transcript;
        // Where the user's input that the view makes (pastes, wheel turns) leaves:
        // the owner counts it as an edit and writes it to the child. Without one,
        // the bytes go straight to the child.
        std::function<void(QByteArrayView)> userInput;
    };

    explicit TranscriptTerminalView(QSizeF frame, PromptClickHandler promptClick = {}, Sinks sinks = {},
                                    int columns = 80, int rows = 24, QObject* parent = nullptr);
    ~TranscriptTerminalView() override;

    // --- Hooks of the owner --------------------------------------------------
    // A plain left click on screen cell (row, column), put to the owner's handler;
    // false when it did not take the click or there is none.
    bool handlePromptClick(int row, int column) const { return m_promptClick && m_promptClick(row, column); }
    void setProcessDelegate(TerminalProcessDelegate* delegate) { m_delegate = delegate; }

    // Mouse events may be reported to the program as a standing rule.
    bool persistentAgentMouseInteractionEnabled() const { return m_persistentAgentMouseInteractionEnabled; }
    void setPersistentAgentMouseInteractionEnabled(bool enabled) { m_persistentAgentMouseInteractionEnabled = enabled; }
    // A Shift-click selection is in progress.
    bool isTemporarilySelectingOutput() const { return m_isTemporarilySelectingOutput; }
    void setTemporarilySelectingOutput(bool selecting) { m_isTemporarilySelectingOutput = selecting; }
    // The switch that lets mouse events reach the program at all.
    bool allowMouseReporting() const { return m_allowMouseReporting; }
    void setAllowMouseReporting(bool allow) { m_allowMouseReporting = allow; }

    // Files dropped or pasted onto the view, and a drag of them over it starting
    // (true) or ending, left or performed (false): raised by the on-screen item.
    void deliverFileDrop(const QList<QUrl>& urls) { Q_EMIT filesDropped(urls); }
    void setFileDragHover(bool hovering) { Q_EMIT fileDragHoverChanged(hovering); }

    // --- The child ----------------------------------------------------------
    // Starts a new child; one still running from an earlier start is killed.
    std::expected<void, PseudoTerminalError> startProcess(const QString& executable, const QStringList& arguments,
                                                          const QStringList& environment,
                                                          const QString& workingDirectory);
    pid_t processId() const;
    bool isProcessRunning() const;
    // What the child's terminal runs in its foreground besides the child; see
    // `PseudoTerminal::foregroundJob`.
    std::optional<QString> foregroundJob() const;
    // Hangs up on the child; its exit is still reported.
    void terminateProcess();
    // How long a child hung up on by `afterProcessExit` may take to leave before it is killed.
    static constexpr Nanoseconds childExitGrace = std::chrono::seconds(3);
    // Runs `next` once no child of this view runs: at once when none does, else from the
    // event loop after the running one has exited. That one is hung up on, and killed when
    // it outlives `childExitGrace` on `clock`. A later call replaces one still waiting.
    void afterProcessExit(Clock& clock, std::function<void()> next);
    // Bytes straight to the child, past the view's input path. Fails when there is
    // no child, it has ended, or its terminal no longer takes bytes.
    [[nodiscard]] std::expected<void, PseudoTerminalError> writeToProcess(QByteArrayView bytes);
    // Output of the child: shown on the emulator, then handed to the transcript
    // sink. The child's terminal delivers it; a replay of recorded output may too.
    void receiveOutput(QByteArrayView bytes);

    // --- Input from the user ------------------------------------------------
    // Pasted text, bracketed when the program asked for it. Paste markers inside
    // the text are removed first, so a paste never ends itself early.
    void paste(const QString& text);
    // True when the view took the wheel event (the alternate screen scrolls
    // the program, not the scrollback).
    bool scrollWheel(const TerminalWheelEvent& event);
    // Reports per wheel event, by the integer part of the delta's magnitude.
    static int alternateScreenScrollRepeats(double deltaY);

    // --- The screen ---------------------------------------------------------
    const VtEmulator& emulator() const { return m_emulator; }
    const VtScreen& screen() const { return m_emulator.screen(); }
    // Back to a new terminal's state.
    void resetEmulator();
    // The colours default cells are drawn in; programs ask for them.
    void setDefaultColors(const VtDefaultColors& colors) { m_emulator.setDefaultColors(colors); }
    void resize(int columns, int rows);
    QSizeF frame() const { return m_frame; }
    void setFrame(QSizeF frame) { m_frame = frame; }

Q_SIGNALS:
    // Output is about to be taken in: a view may ask for its next frame now, so
    // that the frame is due as soon as the output is on the screen.
    void outputArriving();
    // The screen may look different: output was taken in, or the grid was resized or reset.
    void screenChanged();
    // Files dropped on the terminal, and a drag of files over it starting or ending.
    void filesDropped(const QList<QUrl>& urls);
    void fileDragHoverChanged(bool hovering);

private:
    void childExited(const PseudoTerminalExit& exit);
    // A child found unable to start once its start was handed off: told on the screen, and
    // ended as a failed exec ends one.
    void childFailedToStart(PseudoTerminalError error);
    void sendUserInput(QByteArrayView bytes);
    bool shouldHandleAlternateScreenScroll(const TerminalWheelEvent& event) const;
    void handleAlternateScreenScroll(const TerminalWheelEvent& event);
    void forwardWheelToAlternateScreen(const TerminalWheelEvent& event);

    PromptClickHandler m_promptClick;
    Sinks m_sinks;
    bool m_persistentAgentMouseInteractionEnabled = true;
    bool m_isTemporarilySelectingOutput = false;
    bool m_allowMouseReporting = true;
    QSizeF m_frame;
    VtEmulator m_emulator;
    std::unique_ptr<PseudoTerminal> m_process;
    TerminalProcessDelegate* m_delegate = nullptr;
    std::function<void()> m_afterExit;
    std::unique_ptr<ScopedTimer> m_exitGrace;
};

}  // namespace qm
