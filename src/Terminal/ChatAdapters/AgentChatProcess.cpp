#include "Terminal/ChatAdapters/AgentChatProcess.h"

#include <chrono>

#include <QStringList>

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

}  // namespace

AgentChatProcess::AgentChatProcess(Clock& clock) : m_process(clock) {}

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
        for (const QString& line : m_output.consume(chunk, chunk.isEmpty()))
            if (onLine) onLine(line);
    };
    m_process.onStandardError = [this](const QByteArray& chunk) {
        for (const QString& line : m_error.consume(chunk, chunk.isEmpty()))
            if (onStderrLine) onStderrLine(line);
    };
    m_process.onExit = [this](std::optional<std::int32_t> status) {
        if (onExit) onExit(status);
    };
    const auto started = m_process.start(QStringLiteral("/bin/zsh"), {QStringLiteral("-ilc"), "exec " + command},
                                         directory, environment(applicationEnvironment(), environmentOverrides));
    if (!started) return std::unexpected(AgentChatAdapterError::launchFailed(started.error()));
    m_launched = true;
    return {};
}

bool AgentChatProcess::isRunning() const { return m_launched && m_process.isRunning(); }

void AgentChatProcess::send(const QString& line,
                            std::function<void(std::expected<void, AgentChatAdapterError>)> completion) {
    if (!isRunning()) {
        if (completion) completion(std::unexpected(AgentChatAdapterError::notRunning()));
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
}

void AgentChatProcess::closeInput() {
    if (m_launched) m_process.closeInput();
}

void AgentChatProcess::terminate() {
    if (!m_launched) return;
    m_process.terminate(kKillDelay);
}

}  // namespace qm
