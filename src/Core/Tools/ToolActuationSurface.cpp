#include "Core/Tools/ToolActuationSurface.h"

#include <array>
#include <initializer_list>

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace actuationRows {

using N = ToolName;
using S = ToolActuationSurface;

constexpr std::size_t kSurfaceCount = std::size_t(S::computerUse) + 1;

constexpr std::array<std::optional<S>, toolNameCount> kSurfaces = [] {
    std::array<std::optional<S>, toolNameCount> surfaces{};
    const auto put = [&](S surface, std::initializer_list<ToolName> tools) {
        for (const ToolName tool : tools) surfaces[std::size_t(tool)] = surface;
    };
    put(S::terminal, {N::sendPrompt, N::appendTerminalPrompt, N::submitTerminalPrompt});
    put(S::browser, {N::browserFill, N::browserClickText, N::browserMedia, N::browserNavigate});
    put(S::media, {N::playOnSpotify, N::playMedia, N::mediaControl});
    put(S::appWindow, {N::manageWindow, N::appAction});
    put(S::computerUse, {N::clickElement, N::clickElementSequence, N::clickScreenPoint, N::scrollScreenElements,
                         N::pressKeys, N::typeText, N::computerDriver});
    return surfaces;
}();

}  // namespace actuationRows
}  // namespace

std::optional<ToolActuationSurface> actuationSurface(ToolName name) {
    return actuationRows::kSurfaces[std::size_t(name)];
}

const QString& wireName(ToolActuationSurface surface) {
    static const std::array<QString, actuationRows::kSurfaceCount> names{
        QStringLiteral("terminal"), QStringLiteral("browser"), QStringLiteral("media"), QStringLiteral("app_window"),
        QStringLiteral("computer_use")};
    return names[std::size_t(surface)];
}

}  // namespace qm
