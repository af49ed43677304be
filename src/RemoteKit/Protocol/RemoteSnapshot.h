#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "RemoteKit/Protocol/RemoteApproval.h"
#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteSession.h"

// The whole state of the computer as a phone sees it, always complete. Plain values
// compared field by field, lists in order, so the host can tell whether anything
// changed since the last one it sent. Any thread.
namespace qm {

struct RemoteMacInfo {
    // The stable identifier pairing uses too.
    QString id;
    QString name;
    // "dev" when the build carries no version.
    QString appVersion;
    // Absent differs from empty; both support nothing.
    std::optional<QStringList> features;

    // Exact, case-sensitive membership.
    bool supports(QStringView feature) const;

    bool operator==(const RemoteMacInfo&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteMacInfo decode(RemoteObjectReader& reader);
};

struct RemoteWorkspace {
    QString id;
    QString name;
    QString folderPath;
    bool isActive = false;

    bool operator==(const RemoteWorkspace&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteWorkspace decode(RemoteObjectReader& reader);
};

struct RemoteSnapshot {
    RemoteMacInfo mac;
    QList<RemoteWorkspace> workspaces;
    QList<RemoteSession> sessions;
    QList<RemoteApproval> approvals;
    QList<RemoteAgent> agents;

    bool operator==(const RemoteSnapshot&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteSnapshot decode(RemoteObjectReader& reader);
};

}  // namespace qm
