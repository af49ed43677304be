#pragma once

#include <QObject>

namespace qm {

enum class AppPhase { onboarding, ready };

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class AppState : public QObject {
public:
    using QObject::QObject;
    AppPhase phase = AppPhase::onboarding;
    bool showSettings = false;
};

}  // namespace qm
