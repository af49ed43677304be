#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "Core/Tools/ToolName.h"

// The surface a tool acts on, as far as a spoken confirmation is tied to it: a yes given
// for one surface never carries over to a call on another. Pure; any thread.
namespace qm {

enum class ToolActuationSurface : std::uint8_t {
    terminal,
    browser,
    media,
    appWindow,
    computerUse,
};

// None for a tool that acts on none of these surfaces.
std::optional<ToolActuationSurface> actuationSurface(ToolName name);

// "terminal", "browser", "media", "app_window" or "computer_use".
const QString& wireName(ToolActuationSurface surface);

}  // namespace qm
