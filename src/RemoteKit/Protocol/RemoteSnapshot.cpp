#include "RemoteKit/Protocol/RemoteSnapshot.h"

using namespace Qt::StringLiterals;

namespace qm {

bool RemoteMacInfo::supports(QStringView feature) const { return features && features->contains(feature); }

void RemoteMacInfo::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.text("name"_L1, name);
    writer.text("appVersion"_L1, appVersion);
    writer.texts("features"_L1, features);
}

RemoteMacInfo RemoteMacInfo::decode(RemoteObjectReader& reader) {
    RemoteMacInfo mac;
    mac.id = reader.text("id"_L1);
    mac.name = reader.text("name"_L1);
    mac.appVersion = reader.text("appVersion"_L1);
    mac.features = reader.optionalTexts("features"_L1);
    return mac;
}

void RemoteWorkspace::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.text("name"_L1, name);
    writer.text("folderPath"_L1, folderPath);
    writer.boolean("isActive"_L1, isActive);
}

RemoteWorkspace RemoteWorkspace::decode(RemoteObjectReader& reader) {
    RemoteWorkspace workspace;
    workspace.id = reader.text("id"_L1);
    workspace.name = reader.text("name"_L1);
    workspace.folderPath = reader.text("folderPath"_L1);
    workspace.isActive = reader.boolean("isActive"_L1);
    return workspace;
}

void RemoteSnapshot::encode(RemoteObjectWriter& writer) const {
    writer.record("mac"_L1, mac);
    writer.records("workspaces"_L1, workspaces);
    writer.records("sessions"_L1, sessions);
    writer.records("approvals"_L1, approvals);
    writer.records("agents"_L1, agents);
}

RemoteSnapshot RemoteSnapshot::decode(RemoteObjectReader& reader) {
    RemoteSnapshot snapshot;
    snapshot.mac = reader.record<RemoteMacInfo>("mac"_L1);
    snapshot.workspaces = reader.records<RemoteWorkspace>("workspaces"_L1);
    snapshot.sessions = reader.records<RemoteSession>("sessions"_L1);
    snapshot.approvals = reader.records<RemoteApproval>("approvals"_L1);
    snapshot.agents = reader.records<RemoteAgent>("agents"_L1);
    return snapshot;
}

}  // namespace qm
