#pragma once

#include <expected>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/ComputerUseMCPServer.h"

namespace qm {

// How a card starts its coding agent: which conversation, with which model, effort,
// permission profile and fast mode, whether to fork, and a preset identifier for a
// new conversation. Shared by terminal and chat cards and stored with each card.
struct TerminalAgentLaunchConfiguration {
    // `new_` and `default_` because the names are C++ keywords; their raw values
    // are "new" and "default".
    enum class SessionMode { new_, latest, picker, exact };
    enum class PermissionMode { default_, plan, edits, auto_, unrestricted };

    class ConfigurationError {
    public:
        enum class Kind {
            invalidValue,  // carries the field name
            unsupported,   // carries the agent and the feature
            missingSessionSelector,
            optionLikeValue,  // carries the field name
        };

        static ConfigurationError invalidValue(QString field);
        static ConfigurationError unsupported(AgentKind agent, QString feature);
        static ConfigurationError missingSessionSelector();
        // A value that would reach the agent as an argument of its own and be
        // read as a flag.
        static ConfigurationError optionLikeValue(QString field);

        Kind kind() const { return m_kind; }
        const QString& field() const { return m_text; }    // invalidValue, optionLikeValue
        const QString& feature() const { return m_text; }  // unsupported
        AgentKind agent() const { return m_agent; }        // unsupported

        bool operator==(const ConfigurationError&) const = default;

    private:
        ConfigurationError(Kind kind, QString text, AgentKind agent)
            : m_kind(kind), m_text(std::move(text)), m_agent(agent) {}
        Kind m_kind;
        QString m_text;
        AgentKind m_agent;
    };

    // Reading the stored form failed at `key` (empty when the value is not an object).
    struct DecodingError {
        QString key;
        bool operator==(const DecodingError&) const = default;
    };

    SessionMode sessionMode = SessionMode::new_;
    // The conversation to open in mode exact: an identifier or, for agents that
    // accept one, a title or listed index.
    std::optional<QString> sessionSelector;
    std::optional<QString> model;
    std::optional<QString> reasoningEffort;
    PermissionMode permissionMode = PermissionMode::default_;
    // Absent leaves the agent's own default.
    std::optional<bool> fastMode;
    bool forkSession = false;
    // Lower-case UUID text the agent is to give a new conversation.
    std::optional<QString> newSessionID;
    // Set at run time only; never stored.
    std::optional<ComputerUseMCPServer> computerUseServer;

    bool operator==(const TerminalAgentLaunchConfiguration&) const = default;

    // The shell command that starts the agent's interactive program: the
    // executable and every argument single-quoted and joined by spaces. Nothing for
    // the plain shell with the default configuration (it runs the login shell
    // itself). Whatever the agent's program cannot express is refused as a whole.
    std::expected<std::optional<QString>, ConfigurationError> launchCommand(AgentKind agent,
                                                                            const QString& executablePath,
                                                                            const QString& sessionName) const;

    // Derived configurations: a new conversation (with a fresh preset identifier
    // where the agent takes one), the resumption of a saved conversation, and the
    // form that is stored and restored.
    TerminalAgentLaunchConfiguration startingNewConversation(AgentKind agent) const;
    TerminalAgentLaunchConfiguration resuming(const std::optional<QString>& conversationID, AgentKind agent) const;
    TerminalAgentLaunchConfiguration restorationConfiguration() const;
    // The conversation these settings name: the preset identifier of a new one, the
    // selector of an exact one, none for latest and picker.
    std::optional<QString> boundConversation() const;

    // The trimmed value, or nothing for no input; refuses empty, over-long (in
    // user-perceived characters) and control-character values.
    static std::expected<std::optional<QString>, ConfigurationError> validatedValue(const std::optional<QString>& value,
                                                                                    const QString& field,
                                                                                    int maximumLength);
    // Spoken or typed effort words to the canonical effort word ("x-high" to "xhigh").
    static QString normalizedReasoningEffort(const QString& text);

    // The stored form, under a card's "launchConfiguration" key; the run-time
    // server is never written.
    QJsonObject toJson() const;
    static std::expected<TerminalAgentLaunchConfiguration, DecodingError> fromJson(const QJsonValue& value);

    static QList<SessionMode> allSessionModes();
    static QList<PermissionMode> allPermissionModes();
    // Exact raw values only.
    static std::optional<SessionMode> sessionModeFromRawValue(const QString& text);
    static std::optional<PermissionMode> permissionModeFromRawValue(const QString& text);
};

QString rawValue(TerminalAgentLaunchConfiguration::SessionMode mode);
QString rawValue(TerminalAgentLaunchConfiguration::PermissionMode mode);
QString describe(const TerminalAgentLaunchConfiguration::ConfigurationError& error);
QString describe(const TerminalAgentLaunchConfiguration::DecodingError& error);

}  // namespace qm
