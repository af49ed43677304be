#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"

// A session row and an agent-kind row of the snapshot, and the three enumerations
// the whole protocol shares. Plain values; any thread.
namespace qm {

enum class RemoteAgentKind { terminal, claude, codex, gemini, opencode, cursor, grok };
enum class RemoteSessionState { starting, ready, working, needsYou, error, exited };
enum class RemotePresentation { terminal, chat };

// A newer peer's agent kind reads as a plain terminal and its state as ready; an
// unknown presentation is refused, since the phone could not show it.
template <>
struct RemoteEnumCases<RemoteAgentKind> {
    static constexpr std::array<std::pair<RemoteAgentKind, std::string_view>, 7> values{{
        {RemoteAgentKind::terminal, "terminal"},
        {RemoteAgentKind::claude, "claude"},
        {RemoteAgentKind::codex, "codex"},
        {RemoteAgentKind::gemini, "gemini"},
        {RemoteAgentKind::opencode, "opencode"},
        {RemoteAgentKind::cursor, "cursor"},
        {RemoteAgentKind::grok, "grok"},
    }};
    static constexpr std::optional<RemoteAgentKind> fallback = RemoteAgentKind::terminal;
    static constexpr std::string_view unknownPrefix = "Unknown agent ";
};

template <>
struct RemoteEnumCases<RemoteSessionState> {
    static constexpr std::array<std::pair<RemoteSessionState, std::string_view>, 6> values{{
        {RemoteSessionState::starting, "starting"},
        {RemoteSessionState::ready, "ready"},
        {RemoteSessionState::working, "working"},
        {RemoteSessionState::needsYou, "needsYou"},
        {RemoteSessionState::error, "error"},
        {RemoteSessionState::exited, "exited"},
    }};
    static constexpr std::optional<RemoteSessionState> fallback = RemoteSessionState::ready;
    static constexpr std::string_view unknownPrefix = "Unknown session state ";
};

template <>
struct RemoteEnumCases<RemotePresentation> {
    static constexpr std::array<std::pair<RemotePresentation, std::string_view>, 2> values{{
        {RemotePresentation::terminal, "terminal"},
        {RemotePresentation::chat, "chat"},
    }};
    static constexpr std::optional<RemotePresentation> fallback = std::nullopt;
    static constexpr std::string_view unknownPrefix = "Unknown presentation ";
};

// What a phone shows for an agent kind.
struct RemoteAgentKindRow {
    RemoteAgentKind kind;
    std::string_view displayName;
    std::string_view vendor;
    // Always two characters.
    std::string_view monogram;
};

const RemoteAgentKindRow& remoteAgentKindRow(RemoteAgentKind kind);
QString displayName(RemoteAgentKind kind);
QString vendor(RemoteAgentKind kind);
QString monogram(RemoteAgentKind kind);
QString label(RemoteSessionState state);

struct RemoteSession {
    QString id;
    QString workspaceId;
    QString title;
    RemoteAgentKind agent = RemoteAgentKind::terminal;
    RemotePresentation presentation = RemotePresentation::terminal;
    RemoteSessionState state = RemoteSessionState::ready;
    std::optional<QString> statusText;
    bool isRunning = false;
    std::optional<double> contextPercent;
    std::optional<double> rateLimitPercent;
    // Seconds since 1970.
    std::optional<double> rateLimitResetsAt;
    std::optional<QString> gitBranch;
    std::optional<QString> chatTitle;

    // A percentage that is not a number equals nothing, itself included.
    bool operator==(const RemoteSession&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteSession decode(RemoteObjectReader& reader);
};

struct RemoteAgent {
    RemoteAgentKind id = RemoteAgentKind::terminal;
    qint64 runningSessions = 0;
    qint64 totalSessions = 0;
    std::optional<double> usageLeftPercent;
    std::optional<double> usageResetsAt;

    bool operator==(const RemoteAgent&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteAgent decode(RemoteObjectReader& reader);
};

}  // namespace qm
