#include "Core/Tools/ToolPayloadBoundary.h"

#include <array>
#include <optional>

#include "Core/Tools/ToolCallKeys.h"

namespace qm {

namespace {

using Table = std::array<std::optional<ToolPayloadBoundary>, toolNameCount>;

Table builtTable() {
    Table table;
    const auto set = [&table](ToolName name, ToolPayloadBoundary boundary) {
        table[std::size_t(name)] = std::move(boundary);
    };
    set(ToolName::sendPrompt,
        {{QStringLiteral("text")},
         QStringLiteral("the exact text the user wants typed into the coding-agent terminal composer"),
         {QStringLiteral("terminal")},
         {QStringLiteral("terminal"), QStringLiteral("draft")},
         false});
    set(ToolName::appendTerminalPrompt,
        {{QStringLiteral("text")},
         QStringLiteral("the exact words the user wants appended to the existing terminal draft"),
         {QStringLiteral("terminal")},
         {QStringLiteral("terminal"), QStringLiteral("draft")},
         false});
    set(ToolName::playOnSpotify, {{QStringLiteral("query"), QStringLiteral("title")},
                                  QStringLiteral("the media the user wants played on Spotify"),
                                  {},
                                  {QStringLiteral("spotify")},
                                  true});
    set(ToolName::playMedia, {{QStringLiteral("query"), QStringLiteral("title")},
                              QStringLiteral("the media the user wants played"),
                              {},
                              {QStringLiteral("youtube")},
                              true});
    set(ToolName::browserFill, {{QStringLiteral("text")},
                                QStringLiteral("the exact text the user wants typed into the web page's input field"),
                                {QStringLiteral("field")},
                                {QStringLiteral("browser"), QStringLiteral("search")},
                                false});
    // The typing stage's bound application and window name the target.
    set(ToolName::typeText, {{QStringLiteral("text")},
                             QStringLiteral("the exact text the user wants placed into the current external app"),
                             {GateKeys::kTypingApp, GateKeys::kTypingWindow},
                             {QStringLiteral("field")},
                             false});
    set(ToolName::deliverAppPrompt, {{QStringLiteral("text")},
                                     QStringLiteral("the exact text the user wants placed into the external app"),
                                     {QStringLiteral("app"), QStringLiteral("name")},
                                     {},
                                     false});
    return table;
}

}  // namespace

const ToolPayloadBoundary* payloadBoundary(ToolName name) {
    static const Table table = builtTable();
    const std::optional<ToolPayloadBoundary>& entry = table[std::size_t(name)];
    return entry ? &*entry : nullptr;
}

}  // namespace qm
