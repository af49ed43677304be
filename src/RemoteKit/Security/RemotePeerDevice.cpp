#include "RemoteKit/Security/RemotePeerDevice.h"

using namespace Qt::StringLiterals;

namespace qm {

void RemotePeerDevice::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.text("name"_L1, name);
    writer.text("publicKey"_L1, publicKey);
}

RemotePeerDevice RemotePeerDevice::decode(RemoteObjectReader& reader) {
    RemotePeerDevice device;
    device.id = reader.text("id"_L1);
    device.name = reader.text("name"_L1);
    device.publicKey = reader.text("publicKey"_L1);
    return device;
}

}  // namespace qm
