#pragma once

#include <optional>

#include <QString>

#include "Terminal/Attention/AgentAttentionEvent.h"

// Pure rules of the attention inbox: whether a transition makes, refreshes, replaces
// or skips an event, the texts of an event, and whether its notification may show a banner.
namespace qm::AgentAttentionEventPolicy {

struct CoalesceInput {
    AgentAttentionKind kind = AgentAttentionKind::finished;
    QString terminalID;  // canonical upper-case UUID text
    std::optional<QString> attentionMessage;
    std::optional<QString> taskID;
    int currentAttentionEpoch = 0;
    std::optional<double> secondsSinceTerminalLeftAttention;
    std::optional<double> secondsSinceLastEventForTerminal;
    std::optional<QString> liveAttentionEventID;
    std::optional<QString> liveAttentionMessage;

    bool operator==(const CoalesceInput&) const = default;
};

struct CoalesceDecision {
    enum class Kind { emit, refreshExisting, withdrawThenEmit, suppress };

    Kind kind = Kind::suppress;
    QString id;                 // emit, refreshExisting, withdrawThenEmit
    bool advanceEpoch = false;  // emit
    QString withdrawID;         // withdrawThenEmit
    QString reason;             // suppress

    static CoalesceDecision emit(QString id, bool advanceEpoch) {
        return {Kind::emit, std::move(id), advanceEpoch, {}, {}};
    }
    static CoalesceDecision refreshExisting(QString id) {
        return {Kind::refreshExisting, std::move(id), false, {}, {}};
    }
    static CoalesceDecision withdrawThenEmit(QString withdrawID, QString id) {
        return {Kind::withdrawThenEmit, std::move(id), false, std::move(withdrawID), {}};
    }
    static CoalesceDecision suppress(QString reason) { return {Kind::suppress, {}, false, {}, std::move(reason)}; }

    bool operator==(const CoalesceDecision&) const = default;
};

struct CopyInput {
    AgentAttentionKind kind = AgentAttentionKind::finished;
    QString agentDisplayName;
    QString terminalTitle;
    std::optional<QString> workspaceName;
    bool isInActiveWorkspace = false;
    std::optional<QString> attentionMessage;

    bool operator==(const CopyInput&) const = default;
};

struct Copy {
    QString title;
    QString body;

    bool operator==(const Copy&) const = default;
};

struct BannerContext {
    bool isAuthorized = false;
    bool bannersEnabled = false;
    bool notifyOnFinished = false;
    AgentAttentionKind eventKind = AgentAttentionKind::finished;
    bool appIsActive = false;
    bool mainWindowVisible = false;
    bool appIsOccluded = false;
    bool isFocusedCard = false;
};

// Repeated questions of one terminal fold into the card on screen for this long
// after the terminal stopped needing the user.
inline constexpr double refreshWindowSeconds = 30;
// With no card on screen, a terminal cannot raise two questions closer than this.
inline constexpr double burstFloorSeconds = 5;

CoalesceDecision coalesce(const CoalesceInput& input);
Copy copy(const CopyInput& input);
QString headline(const QString& terminalTitle, const QString& agentDisplayName, const QString& verb);
bool shouldPostBanner(const BannerContext& context);

}  // namespace qm::AgentAttentionEventPolicy
