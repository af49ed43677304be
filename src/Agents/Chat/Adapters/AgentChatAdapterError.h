#pragma once

#include <QString>

namespace qm {

// The error of the chat adapters. A launch or protocol failure carries the text the
// user is shown as it stands.
class AgentChatAdapterError {
public:
    enum class Kind { launchFailed, protocolFailure, notRunning };

    static AgentChatAdapterError launchFailed(QString text) { return {Kind::launchFailed, std::move(text)}; }
    static AgentChatAdapterError protocolFailure(QString text) { return {Kind::protocolFailure, std::move(text)}; }
    static AgentChatAdapterError notRunning() { return {Kind::notRunning, QString()}; }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }  // launchFailed, protocolFailure

    bool operator==(const AgentChatAdapterError&) const = default;

private:
    AgentChatAdapterError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

QString describe(const AgentChatAdapterError& error);

}  // namespace qm
