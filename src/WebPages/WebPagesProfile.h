#pragma once

class QQuickWebEngineProfile;

namespace qm::WebPagesProfile {

// The one persistent profile every browser card's page uses, stored in the support folder
// ("Browser", mode 0700); made on first use, owned by the application object. Main thread.
QQuickWebEngineProfile* shared();

}  // namespace qm::WebPagesProfile
