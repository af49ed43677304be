#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Completion.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

class AgentChatProcess;
class ImageCodec;

// Claude Code run headless for one native chat card, spoken to in stream-json: user
// messages go in as JSON lines, records come out as JSON lines, and control requests
// and responses on the same streams carry permission decisions, live model and
// permission-mode changes and interrupts. Beyond what the stream parser maps, it keeps
// the turn bookkeeping the stream does not give: which user lines the agent took up,
// when a turn's end is held back for lines sent during it, how an interrupted turn
// ends, and when an agent that exited after an interruption is started again on the
// same conversation. Main thread only; its two timers run on the injected clock.
// Agent lines, prompts and answers are never logged.
class ClaudeChatAdapter final : public AgentChatAdapter {
public:
    using AgentChatAdapter::respond;
    using AgentChatAdapter::send;
    using AgentChatAdapter::steer;
    using PermissionMode = TerminalAgentLaunchConfiguration::PermissionMode;

    // How long a control request waits for the agent's answer.
    static constexpr Nanoseconds controlResponseTimeout = std::chrono::seconds(15);
    // How long the end of a turn is held while lines sent during it are still unread.
    static constexpr Nanoseconds heldCompletionDelay = std::chrono::milliseconds(3000);

    // Nothing is launched until `start()`; `clock` outlives the adapter. `images` makes
    // the inline images of attachments.
    ClaudeChatAdapter(AgentChatLaunchContext context, Clock& clock, std::shared_ptr<ImageCodec> images);
    ~ClaudeChatAdapter() override;

    bool supportsLiveModelSwitch() const override { return true; }
    bool supportsLivePermissionSwitch() const override { return true; }
    bool supportsInterrupt() const override { return true; }
    bool isRunning() const override;
    bool supportsLiveSteer() const override { return isRunning(); }

    QCoro::Task<Result> start() override;
    QCoro::Task<Result> send(QString text, Attachments attachments) override;
    QCoro::Task<Result> steer(QString text, Attachments attachments) override;
    void respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) override;
    // False, with nothing sent, for an absent or empty model, a refusal, a time-out or
    // an agent that is not running.
    QCoro::Task<bool> setModel(std::optional<QString> model) override;
    QCoro::Task<bool> setPermissionMode(PermissionMode mode) override;
    void interrupt() override;
    void stop() override;

    // The agent's arguments after its executable, for this context opening `intent`.
    static QStringList arguments(const AgentChatLaunchContext& context, const AgentChatConversationIntent& intent);
    // The executable and the arguments, quoted for zsh.
    static std::expected<QString, ShellQuoteError> command(const AgentChatLaunchContext& context,
                                                           const AgentChatConversationIntent& intent);
    // Claude Code's name of a permission mode ("acceptEdits" for edits).
    static QString permissionModeName(PermissionMode mode);
    // The activity line for one of the agent's standard-error lines; none for a line
    // that reports nothing the user can act on. The line itself is never shown.
    static std::optional<QString> diagnosticSummary(const QString& line);

private:
    struct PermissionInput {
        std::optional<QJsonValue> input;
        std::optional<QJsonValue> suggestions;
    };
    struct UnreadLine {
        QString id;
        QString line;
    };
    struct ControlWaiter;
    using WriteWaiter = Completion<std::expected<void, AgentChatAdapterError>>;

    std::shared_ptr<ClaudeChatAdapter> self();
    std::expected<void, AgentChatAdapterError> launch(const AgentChatConversationIntent& intent);
    QCoro::Task<Result> writeUserLine(QString text, Attachments attachments);
    QCoro::Task<std::optional<QJsonObject>> control(QJsonObject request);
    static QCoro::Task<> sendInterrupt(std::shared_ptr<ClaudeChatAdapter> adapter);
    // Writes one object to the current agent without waiting for the write.
    void write(const QJsonObject& message);

    void handleLine(const QByteArray& line);
    // `Object` is a QJsonObject or an AgentChatJsonObject: one handling for both readers.
    template <class Object>
    void handleRecord(const Object& record);
    // The error lines of one read.
    void handleStandardError(const QStringList& lines);
    void handleFailure(const AgentChatAdapterError& error);
    void handleExit(std::optional<std::int32_t> code);
    void handleControlResponse(const QJsonObject& record);
    void handleControlRequest(const QJsonObject& record);
    // Shows on a waiting replace-all Edit request how many places of its file hold the old
    // text, counted off the main thread; nothing when the file cannot be read.
    static QCoro::Task<> countEditPlaces(std::weak_ptr<ClaudeChatAdapter> adapter,
                                         AgentChatEvent::PermissionRequested asked, QJsonObject input);
    void releaseHeldCompletion(bool report);
    void holdCompletion();
    // Emits the parser's events for `record`, without its turn completion when `withholdCompletion`.
    template <class Object>
    void forwardParsed(const Object& record, bool withholdCompletion);
    AgentChatTimestamp now() const;

    AgentChatLaunchContext m_context;
    Clock& m_clock;
    std::shared_ptr<ImageCodec> m_images;
    std::shared_ptr<AgentChatProcess> m_process;
    // The process a relaunch replaced, kept so that a write still in flight to it gets
    // its completion; released by the next relaunch.
    std::shared_ptr<AgentChatProcess> m_replacedProcess;
    ClaudeStreamJSONParser m_parser;
    QHash<QString, PermissionInput> m_permissionInputs;
    QHash<QString, std::shared_ptr<ControlWaiter>> m_controlContinuations;
    std::int64_t m_controlCounter = 0;
    std::optional<QString> m_sessionID;
    bool m_interruptRequested = false;
    bool m_respawnAfterExit = false;
    QList<UnreadLine> m_unreadLines;
    bool m_echoesCarryLineIDs = false;
    std::optional<TimerId> m_heldCompletion;
    std::optional<QString> m_lastDiagnostic;
    bool m_reportedFailure = false;
};

}  // namespace qm
