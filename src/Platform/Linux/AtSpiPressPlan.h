#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "Platform/AccessibilityClient.h"
#include "Platform/Linux/AtSpiBus.h"

namespace qm {

// What pressing one element over the accessibility bus takes: its press action's index, or
// why it cannot be pressed, and whether its toolkit clicks it a while after the press.
struct AtSpiPressPlan {
    // Why a call about an element of `service` failed, as the press reports it.
    using Failed = std::function<DesktopError(AtSpiBus::Failure, const QString& service)>;

    std::optional<AtSpiBus::ObjectRef> object;
    std::expected<int, DesktopError> action = std::unexpected(DesktopError::noSuchElement);
    bool clicksLater = false;

    // The plans of every element, asked of them all at once: a run of presses takes one
    // round trip for them, where each press asked two of its own before it could be sent.
    static std::vector<AtSpiPressPlan> of(AtSpiBus& bus, const std::vector<AccessibilityElementId>& ids,
                                          AtSpiBus::Budget& budget, const Failed& failed);
};

}  // namespace qm
