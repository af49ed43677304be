#include "Agents/Chat/Adapters/AgentChatProcess.h"

#include <chrono>
#include <utility>

#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatJsonTree.h"

extern char** environ;

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr auto kKillDelay = 2s;

// Set by a parent agent session: an agent that sees them believes it runs nested
// inside another, or reads the parent's settings.
bool inheritedFromAnAgent(const QString& name) {
    if (name == QStringLiteral("CLAUDECODE") || name.startsWith(QStringLiteral("CLAUDE_CODE_"))) return true;
    return name.startsWith(QStringLiteral("CODEX_")) && name != QStringLiteral("CODEX_HOME");
}

QString sizeText(qsizetype bytes) {
    constexpr qsizetype megabyte = qsizetype(1) << 20;
    if (bytes >= megabyte && bytes % megabyte == 0) return QString::number(bytes / megabyte) + QStringLiteral(" MB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

AgentChatAdapterError lineTooLong(bool output, qsizetype maximum) {
    const QString stream = output ? QStringLiteral("its output") : QStringLiteral("its error output");
    return AgentChatAdapterError::protocolFailure(QStringLiteral("The agent wrote a line longer than ") +
                                                  sizeText(maximum) + QStringLiteral(" to ") + stream +
                                                  QStringLiteral(", so Quillmere stopped it."));
}

AgentChatAdapterError inputUnread(qsizetype maximum) {
    return AgentChatAdapterError::protocolFailure(QStringLiteral("The agent left more than ") + sizeText(maximum) +
                                                  QStringLiteral(" of its input unread, so Quillmere stopped it."));
}

}  // namespace

AgentChatProcess::AgentChatProcess(Clock& clock, AgentChatProcessLimits limits, OutputReading reading)
    : m_process(clock),
      m_limits(limits),
      m_output(limits.maximumLineBytes),
      m_error(limits.maximumLineBytes),
      m_unreadCheck(clock),
      m_reading(reading) {}

const AgentChatJsonTree* AgentChatProcess::lineTree() const { return m_lines ? m_lines->tree() : nullptr; }

AgentChatProcess::Environment AgentChatProcess::applicationEnvironment() {
    Environment variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const QByteArray text(*entry);
        const auto separator = text.indexOf('=');
        if (separator <= 0) continue;
        const QString name = QString::fromLocal8Bit(text.left(separator));
        if (!variables.contains(name)) variables.insert(name, QString::fromLocal8Bit(text.mid(separator + 1)));
    }
    return variables;
}

AgentChatProcess::Environment AgentChatProcess::environment(const Environment& base, const Environment& overrides) {
    Environment variables = base;
    variables.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    variables.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    variables.insert(QStringLiteral("LC_TERMINAL"), QStringLiteral("Quillmere"));
    variables.removeIf([](const auto& entry) { return inheritedFromAnAgent(entry.key()); });
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) variables.insert(it.key(), it.value());
    return variables;
}

std::expected<void, AgentChatAdapterError> AgentChatProcess::launch(const QString& command, const QString& directory,
                                                                    const Environment& environmentOverrides) {
    if (m_launched) return {};
    m_process.onStandardOutput = [this](const QByteArray& chunk) {
        if (m_failed) return;
        if (m_reading == OutputReading::jsonLines) {
            const QByteArray lines = m_output.consumeTogether(chunk, chunk.isEmpty(), AgentChatJsonLines::ending());
            AgentChatJsonLines read(lines);
            // Put back after: a nested event loop may hand on a later read meanwhile.
            const AgentChatJsonLines* outer = std::exchange(m_lines, &read);
            // A line handled may have ended the agent.
            while (!m_failed && read.next()) {
                const QByteArrayView line = read.line();
                if (onLine) onLine(QByteArray::fromRawData(line.data(), line.size()));
            }
            m_lines = outer;
            if (m_failed) return;
        } else {
            for (const QByteArray& line : m_output.consume(chunk, chunk.isEmpty())) {
                if (m_failed) return;
                if (onLine) onLine(line);
            }
        }
        if (m_output.overflowed()) fail(lineTooLong(true, m_limits.maximumLineBytes));
    };
    m_process.onStandardError = [this](const QByteArray& chunk) {
        if (m_failed) return;
        QStringList lines;
        for (const QByteArray& line : m_error.consume(chunk, chunk.isEmpty())) {
            QString decoded = QString::fromUtf8(line);
            if (!loginShell.isNoTerminalNotice(decoded)) lines << std::move(decoded);
        }
        if (!lines.isEmpty() && onStderrLines) onStderrLines(lines);
        if (m_error.overflowed() && !m_failed) fail(lineTooLong(false, m_limits.maximumLineBytes));
    };
    m_process.onExit = [this](std::optional<std::int32_t> status) {
        if (onExit) onExit(status);
    };
    const auto started = m_process.start(
        loginShell.path, loginShell.scriptArguments(LoginShell::withSearchPath("exec " + command, searchPath)),
        directory, environment(applicationEnvironment(), environmentOverrides));
    if (!started) return std::unexpected(AgentChatAdapterError::launchFailed(started.error()));
    m_launched = true;
    return {};
}

bool AgentChatProcess::isRunning() const { return m_launched && !m_failed && m_process.isRunning(); }

void AgentChatProcess::send(const QString& line,
                            std::function<void(std::expected<void, AgentChatAdapterError>)> completion) {
    if (!isRunning()) {
        if (completion) completion(std::unexpected(AgentChatAdapterError::notRunning()));
        return;
    }
    // An agent that writes without reading would have its answers pile up here for ever.
    if (unreadPastLimit()) {
        const AgentChatAdapterError error = inputUnread(m_limits.maximumUnreadInputBytes);
        fail(error);
        if (completion) completion(std::unexpected(error));
        return;
    }
    std::function<void(StreamingProcess::WriteResult)> written;
    if (completion) {
        written = [completion = std::move(completion)](StreamingProcess::WriteResult result) {
            if (result) {
                completion({});
            } else {
                completion(std::unexpected(AgentChatAdapterError::protocolFailure(result.error())));
            }
        };
    }
    m_process.write(line.toUtf8() + '\n', std::move(written));
    if (unreadPastLimit() && !m_unreadCheck.isActive()) {
        m_unreadCheck.start(unreadGrace, [this] {
            if (isRunning() && unreadPastLimit()) fail(inputUnread(m_limits.maximumUnreadInputBytes));
        });
    }
}

bool AgentChatProcess::unreadPastLimit() const {
    return m_process.unwrittenInputBytes() > m_limits.maximumUnreadInputBytes;
}

void AgentChatProcess::closeInput() {
    if (m_launched) m_process.closeInput();
}

void AgentChatProcess::terminate() {
    if (!m_launched) return;
    m_process.terminate(kKillDelay);
}

void AgentChatProcess::fail(const AgentChatAdapterError& error) {
    if (m_failed) return;
    m_failed = true;
    m_unreadCheck.cancel();
    m_process.terminate(kKillDelay);
    if (onFailure) onFailure(error);
}

}  // namespace qm
