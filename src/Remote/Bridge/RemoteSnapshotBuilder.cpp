#include "Remote/Bridge/RemoteSnapshotBuilder.h"

namespace qm {

RemoteSnapshotBuilder::RemoteSnapshotBuilder(Sources sources) : m_sources(std::move(sources)) {}

RemoteSnapshot RemoteSnapshotBuilder::makeSnapshot() const {
    RemoteSnapshot snapshot;
    snapshot.mac.id = m_sources.macId;
    snapshot.mac.name = m_sources.macName;
    snapshot.mac.appVersion = m_sources.services.appVersion;
    return snapshot;
}

}  // namespace qm
