#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <QList>
#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"

// A decision an agent waits for that the phone may take. Both ids are opaque: the
// phone sends them back exactly as received. Plain values; any thread.
namespace qm {

enum class RemoteApprovalKind { permission, question };

template <>
struct RemoteEnumCases<RemoteApprovalKind> {
    static constexpr std::array<std::pair<RemoteApprovalKind, std::string_view>, 2> values{{
        {RemoteApprovalKind::permission, "permission"},
        {RemoteApprovalKind::question, "question"},
    }};
    static constexpr std::optional<RemoteApprovalKind> fallback = std::nullopt;
    static constexpr std::string_view unknownPrefix = "Unknown approval kind ";
};

struct RemoteApprovalOption {
    QString id;
    QString label;
    // Free text: "allowOnce", "allowSession", "deny", "answer".
    QString role;

    bool operator==(const RemoteApprovalOption&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteApprovalOption decode(RemoteObjectReader& reader);
};

struct RemoteApproval {
    QString id;
    QString sessionId;
    RemoteApprovalKind kind = RemoteApprovalKind::permission;
    QString title;
    std::optional<QString> detail;
    // In display order.
    QList<RemoteApprovalOption> options;

    bool operator==(const RemoteApproval&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteApproval decode(RemoteObjectReader& reader);
};

}  // namespace qm
