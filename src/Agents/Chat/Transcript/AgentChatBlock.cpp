#include "Agents/Chat/Transcript/AgentChatBlock.h"

#include <array>
#include <utility>

#include "Agents/Chat/Transcript/AgentChatMessage.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

template <typename Enum, std::size_t N>
QString nameOf(const std::array<const char16_t*, N>& names, Enum value) {
    return QString::fromUtf16(names[static_cast<std::size_t>(value)]);
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<const char16_t*, N>& names, const QString& text) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == QStringView(names[i])) return static_cast<Enum>(i);
    return std::nullopt;
}

constexpr std::array<const char16_t*, 9> kToolKinds{u"command", u"edit", u"read",  u"search", u"web",
                                                    u"task",    u"mcp",  u"think", u"other"};
constexpr std::array<const char16_t*, 7> kToolStatuses{u"pending", u"running",   u"succeeded", u"failed",
                                                       u"denied",  u"cancelled", u"unverified"};
constexpr std::array<const char16_t*, 4> kOptionKinds{u"allowOnce", u"allowAlways", u"rejectOnce", u"rejectAlways"};
constexpr std::array<const char16_t*, 3> kPlanStatuses{u"pending", u"inProgress", u"done"};
constexpr std::array<const char16_t*, 7> kSubagentStatuses{u"pending", u"running", u"interrupted", u"completed",
                                                           u"failed",  u"stopped", u"unknown"};
constexpr std::array<const char16_t*, 3> kRoles{u"user", u"assistant", u"system"};

}  // namespace

bool isOpen(AgentToolCallStatus status) {
    return status == AgentToolCallStatus::pending || status == AgentToolCallStatus::running;
}

bool isAllow(AgentPermissionOptionKind kind) {
    return kind == AgentPermissionOptionKind::allowOnce || kind == AgentPermissionOptionKind::allowAlways;
}

QString AgentPermissionRequest::askedAction() const {
    // Agents name the action ("Edit parser.cpp") or only the tool ("Bash"), a noun.
    if (!title.isEmpty() && !title.contains(u' ')) return QStringLiteral("use ") + title;
    return title.toLower();
}

bool isActive(AgentSubagentStatus status) {
    return status == AgentSubagentStatus::pending || status == AgentSubagentStatus::running;
}

QString AgentSubagent::name() const {
    if (path) {
        const QStringList pieces = path->split(u'/', Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) return pieces.last();
    }
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(id);
    const qsizetype end = boundaries.size() > 8 ? boundaries[8] : id.size();
    return QStringLiteral("Sub-agent ") + id.left(end);
}

const QString& AgentChatBlock::id() const {
    return std::visit([](const auto& payload) -> const QString& { return payload.id; }, value);
}

std::optional<AgentToolCall> AgentChatBlock::toolCallValue() const {
    if (const auto* call = std::get_if<AgentToolCall>(&value)) return *call;
    return std::nullopt;
}

QString rawValue(AgentToolKind kind) { return nameOf(kToolKinds, kind); }
QString rawValue(AgentToolCallStatus status) { return nameOf(kToolStatuses, status); }
QString rawValue(AgentPermissionOptionKind kind) { return nameOf(kOptionKinds, kind); }
QString rawValue(AgentPlanEntryStatus status) { return nameOf(kPlanStatuses, status); }
QString rawValue(AgentSubagentStatus status) { return nameOf(kSubagentStatuses, status); }
QString rawValue(AgentChatRole role) { return nameOf(kRoles, role); }

std::optional<AgentToolKind> agentToolKindFromRawValue(const QString& text) {
    return valueOf<AgentToolKind>(kToolKinds, text);
}
std::optional<AgentToolCallStatus> agentToolCallStatusFromRawValue(const QString& text) {
    return valueOf<AgentToolCallStatus>(kToolStatuses, text);
}
std::optional<AgentPermissionOptionKind> agentPermissionOptionKindFromRawValue(const QString& text) {
    return valueOf<AgentPermissionOptionKind>(kOptionKinds, text);
}
std::optional<AgentPlanEntryStatus> agentPlanEntryStatusFromRawValue(const QString& text) {
    return valueOf<AgentPlanEntryStatus>(kPlanStatuses, text);
}
std::optional<AgentSubagentStatus> agentSubagentStatusFromRawValue(const QString& text) {
    return valueOf<AgentSubagentStatus>(kSubagentStatuses, text);
}
std::optional<AgentChatRole> agentChatRoleFromRawValue(const QString& text) {
    return valueOf<AgentChatRole>(kRoles, text);
}

}  // namespace qm
