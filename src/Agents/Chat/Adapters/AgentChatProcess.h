#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/AgentChatAdapterError.h"
#include "Agents/Chat/Adapters/AgentChatLineAccumulator.h"
#include "Agents/Chat/Adapters/AgentChatProcessLimits.h"
#include "Core/Execution/LoginShell.h"
#include "Core/Execution/StreamingProcess.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class AgentChatJsonLines;
class AgentChatJsonTree;

// The agent of one native chat card: started once through the user's login shell
// with a cleaned environment, written to a line at a time, its output handed on as
// lines. Lives on the main thread and calls back there, in the order things
// happened; the exit is reported once, after the output the agent wrote before it.
// Lines, prompts and answers are the user's: nothing here logs them.
//
// An agent that passes a limit (a line too long, too much input left unread) is ended:
// nothing it writes afterwards is handed on, nothing more is sent to it, and onFailure
// says why before its exit is reported. Input left unread past the limit is found by the
// next send, or `unreadGrace` after the send that passed it when none follows.
class AgentChatProcess {
public:
    using Environment = QMap<QString, QString>;

    // How long a send may leave the agent's unread input past the limit before it is ended
    // without a further send: time for an agent that reads to take an answer bigger than
    // the limit.
    static constexpr Nanoseconds unreadGrace = std::chrono::seconds(2);

    // How the output's lines are handed on: as bytes alone, or each with its tree too.
    enum class OutputReading { lines, jsonLines };

    explicit AgentChatProcess(Clock& clock, AgentChatProcessLimits limits = {},
                              OutputReading reading = OutputReading::lines);

    // A line's bytes as the agent wrote them, not yet decoded: the adapters hand them to
    // simdjson as they are, and decode them as UTF-8 (invalid sequences as U+FFFD) to read
    // them otherwise. Reading JSON lines, the bytes are the read's own and live for the
    // call: a deep copy keeps them.
    std::function<void(const QByteArray&)> onLine;
    // While onLine runs, reading JSON lines: the line's tree, read together with the other
    // lines of its read; null where simdjson does not read it as Qt's reader would (the
    // adapter reads those with Qt's reader), and always reading lines alone.
    const AgentChatJsonTree* lineTree() const;
    // The shell the agent is started through, in its login form.
    LoginShell loginShell = LoginShell::ofThisUser();
    // The PATH the agent runs under instead of the one the shell's startup files leave.
    std::optional<QString> searchPath;
    // The error lines of one read together, so that a flood is taken a read at a time.
    std::function<void(const QStringList&)> onStderrLines;
    // Once, when the agent passed a limit; the text is fit to show to the user. The
    // agent is being ended and onExit follows.
    std::function<void(const AgentChatAdapterError&)> onFailure;
    // The exit code, or 128 plus the signal that ended the agent.
    std::function<void(std::optional<std::int32_t>)> onExit;

    // `command` is already quoted for the shell and is not quoted again; it runs as
    // `<login shell> -ilc "exec <command>"` in `directory`. A second launch does nothing.
    std::expected<void, AgentChatAdapterError> launch(const QString& command, const QString& directory,
                                                      const Environment& environmentOverrides);
    // Launched, its exit not yet reported, not seen to have ended, and within its limits.
    bool isRunning() const;
    // Writes `line` and a line feed; `line` must hold no line feed. The completion
    // runs at once with notRunning when the agent is not running, at once with the
    // failure when the agent has left more input unread than allowed, else on the main
    // thread once written.
    void send(const QString& line, std::function<void(std::expected<void, AgentChatAdapterError>)> completion = {});
    // What the lines sent and not yet taken by the agent hold, as the limit counts it.
    qsizetype unreadInputBytes() const { return m_process.unwrittenInputBytes(); }
    // Closes the agent's input after every line already sent.
    void closeInput();
    // SIGTERM now, SIGKILL two seconds later if the agent is still there.
    void terminate();

    // The agent's environment: `base` with TERM, NO_COLOR and LC_TERMINAL set, without
    // CLAUDECODE, CLAUDE_CODE_* and CODEX_* (but CODEX_HOME), then the overrides.
    static Environment environment(const Environment& base, const Environment& overrides);
    // The application's own environment.
    static Environment applicationEnvironment();

private:
    // Ends the agent for passing a limit; calls onFailure last, as the caller's last step.
    void fail(const AgentChatAdapterError& error);
    bool unreadPastLimit() const;

    StreamingProcess m_process;
    AgentChatProcessLimits m_limits;
    AgentChatLineAccumulator m_output;
    AgentChatLineAccumulator m_error;
    ScopedTimer m_unreadCheck;
    bool m_launched = false;
    bool m_failed = false;
    OutputReading m_reading;
    // The lines of the read being handed on, reading JSON lines.
    const AgentChatJsonLines* m_lines = nullptr;
};

}  // namespace qm
