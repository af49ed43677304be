#pragma once

#include "Canvas/Store/CanvasStore.h"

namespace qm {

// Holds a workspace switch open, as a long restore would.
class CanvasStoreTestAccess {
public:
    static void holdWorkspaceSwitch(CanvasStore& store, bool held) { store.setSwitchingWorkspace(held); }
};

}  // namespace qm
