#pragma once

#include "Platform/ScreenInfo.h"

namespace qm {

// The displays Qt knows; none without a GUI application or under the offscreen platform.
class QtScreenInfo final : public ScreenInfo {
public:
    QList<DisplayInfo> displays() override;
    std::optional<QPoint> pointerPosition() override;
};

}  // namespace qm
